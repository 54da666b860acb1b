// What only the program's line editing does: lines longer than it holds
// whole, keys that the terminal's line mode took before it, and input that
// ends with no key. Everything that the terminal's own line mode also does
// is checked against it in terminal_test.py.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "line_editing.h"

namespace {

struct typed {
  std::string given;
  std::string screen;
  bool ended = false;
};

typed type(line_editor& editor, std::string_view keys) {
  typed result;
  for (const char c : keys) {
    editor.key(static_cast<unsigned char>(c), result.screen);
    result.given += editor.ready();
    editor.take(editor.ready().size());
  }
  result.ended = editor.ended();
  return result;
}

TEST(LineEditing, ALongLineIsHandedOnWhileItGrowsAndErasedOnlyBackToThere) {
  std::mt19937_64 rng(26);
  std::string digits;
  for (int i = 0; i < 100; ++i) {
    digits += static_cast<char>('0' + rng() % 10);
  }
  struct {
    std::string_view keys;
    std::string line;
  } const cases[] = {
      {"123\x7f\x7f\n", digits + "1\n"},
      {"123\x15"
       "45\n",
       digits.substr(0, 51) + "45\n"},
      {"123\x15\x15\x7f"
       "9\x04",
       digits.substr(0, 51) + "9"},
  };
  for (const auto& c : cases) {
    // 103 bytes held at most: at the 103rd, its head of 51 goes on, and
    // the keys after it erase no further back.
    line_editor editor(line_settings{}, 103);
    const typed got = type(editor, digits + std::string(c.keys));
    EXPECT_EQ(got.given, c.line) << c.keys;
    EXPECT_FALSE(got.ended);
  }
}

TEST(LineEditing, EndOfFileAfterALineHandedOnIsNoEnd) {
  line_editor editor(line_settings{}, 4);
  const typed got = type(editor, "12345\x15\x04");
  EXPECT_EQ(got.given, "12");
  EXPECT_FALSE(got.ended);
  EXPECT_TRUE(type(editor, "\x04").ended);
}

TEST(LineEditing, KeysTakenBeforeAreNotShownAgainAndCanBeErased) {
  line_editor editor(line_settings{});
  for (const char c : std::string_view("12\n34")) {
    editor.key_taken_before(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(editor.ready(), "12\n");
  editor.take(3);
  const typed got = type(editor,
                         "\x7f"
                         "5\n");
  EXPECT_EQ(got.given, "35\n");
  EXPECT_EQ(got.screen, "\b \b5\n");
}

TEST(LineEditing, LinesThatLineModeEndedAreBeyondErasing) {
  line_editor editor(line_settings{});
  // Ended by end of file: no line end of its own, and keys after it start a
  // new line, which erase cannot reach back from.
  editor.line_taken_before("12");
  const typed got = type(editor,
                         "\x7f\x7f"
                         "3\n");
  EXPECT_EQ(got.given, "123\n");
  EXPECT_FALSE(got.ended);
}

TEST(LineEditing, WhatLineModeMayLeaveInALineNotEnded) {
  // Keys that it acts on never stay in its queue: where such a byte is
  // found among those it left, it was typed after line mode was off.
  struct {
    line_settings settings;
    std::string_view left;
    std::string_view acted_on;
  } const cases[] = {
      {{}, std::string_view("1 a\x01\x00\x1b\x80\xff", 8), "\x7f\x15\x04\x17\x16\x12\n"},
      {{.extended = false}, "\x17\x16\x12", "\x7f\x15\x04\n"},
      {{.echo = false}, "\x12", "\x17\x16"},
      {{.end_of_line = '%', .end_of_line2 = '5'}, "", "%5"},
      {{.extended = false, .end_of_line2 = '5'}, "5", "\n"},
  };
  for (const auto& c : cases) {
    const line_editor editor(c.settings);
    for (const char k : c.left) {
      EXPECT_TRUE(editor.left_by_line_mode(static_cast<unsigned char>(k))) << int(k);
    }
    for (const char k : c.acted_on) {
      EXPECT_FALSE(editor.left_by_line_mode(static_cast<unsigned char>(k))) << int(k);
    }
  }
}

TEST(LineEditing, InputEndingWithNoKeyHandsOnTheLineAsItIs) {
  line_editor editor(line_settings{});
  type(editor, "12\x7f");
  editor.end_input();
  EXPECT_EQ(editor.ready(), "1");
  EXPECT_TRUE(editor.ended());
}

TEST(LineEditing, TheLineShownAgain) {
  line_editor editor(line_settings{});
  type(editor,
       "1\x01"
       "2");
  std::string screen;
  editor.show_line(screen);
  EXPECT_EQ(screen, "1^A2");
}

}  // namespace
