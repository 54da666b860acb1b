// A terminal's line editing, done by the program: what the terminal's own
// line mode does with each key, by the terminal's settings, but with no
// limit on the length of a line. A pure function of the settings and the
// keys: the platform layer reads the keys and shows the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The settings of a terminal that line editing follows. A key of 0 is none.
struct line_settings {
  // What a key is. Carriage returns and line feeds come as the terminal's
  // input flags (ICRNL, INLCR, IGNCR) made them, before editing.
  bool utf8 = false;     // IUTF8: erase takes a whole UTF-8 character
  bool extended = true;  // IEXTEN: word erase, literal next, reprint, second line end
  // What is shown.
  bool echo = true;             // ECHO: every key
  bool echo_erase = true;       // ECHOE: erase rubs the character out
  bool echo_kill = true;        // ECHOK: a line end after the kill key
  bool echo_kill_erase = true;  // ECHOKE: kill rubs the line out
  bool echo_control = true;     // ECHOCTL: control characters as ^X
  bool echo_newline = false;    // ECHONL: the line end even without ECHO
  bool echo_print = false;      // ECHOPRT: erased characters shown between \ and /
  // The keys.
  unsigned char erase = 0x7f;
  unsigned char kill = 0x15;
  unsigned char word_erase = 0x17;
  unsigned char literal_next = 0x16;
  unsigned char reprint = 0x12;
  unsigned char end_of_file = 0x04;
  unsigned char end_of_line = 0;
  unsigned char end_of_line2 = 0;
  // How the terminal's output moves its column, as it counts it for the
  // erase of a tab (ONOCR, which drops a carriage return at column 0, moves
  // none).
  bool output_processed = true;    // OPOST: without it no column is counted
  bool newline_to_crlf = true;     // ONLCR: a line feed goes out as CR LF, to column 0
  bool newline_returns = false;    // ONLRET: a line feed goes to column 0
  bool return_as_newline = false;  // OCRNL: a carriage return goes out as a line feed
};

class line_editor {
 public:
  // A line that grows to longest_held bytes hands its first half on to the
  // reader: keys erase back to there at most, and memory stays bounded.
  static constexpr std::size_t default_longest_held = std::size_t{1} << 20;

  explicit line_editor(const line_settings& settings,
                       std::size_t longest_held = default_longest_held);

  // Edits by these settings from the next key on (the user changed them
  // while the program was stopped).
  void follow(const line_settings& settings) { settings_ = settings; }

  // Takes one key; adds to screen what the terminal shows for it.
  void key(unsigned char c, std::string& screen);

  // Takes a key that the terminal's own line mode took before this editor
  // did: it was edited and shown already, so it is only added to the line.
  void key_taken_before(unsigned char c);

  // Takes a key that the terminal showed as it came, out of line mode with
  // the echo on, before this editor took the terminal: one that line mode
  // would only have added, or ended a line with, was shown as line mode
  // shows it; one that line mode acts on has that echo rubbed out and is
  // edited as any key.
  void key_shown_raw(unsigned char c, std::string& screen);

  // Other output went to the same terminal (a prompt): the column where the
  // next line begins moves, as the terminal counts it.
  void wrote(std::string_view bytes) { advance(bytes); }

  // Whether line mode may have left c in a line that it had not ended: not
  // a key that it acts on (erase, kill, end of file; with IEXTEN word erase
  // and literal next, and reprint where it echoes) nor one that ends a line.
  [[nodiscard]] bool left_by_line_mode(unsigned char c) const;

  // Takes a line that the terminal's own line mode edited, showed and ended
  // (by a line end, or by end of file after some keys) before this editor
  // took a key of it: it goes to the reader as it is, beyond any erase.
  void line_taken_before(std::string_view bytes);

  // Input has ended with no key (the terminal hung up): the line as it is
  // goes to the reader, and then the end.
  void end_input();

  // Everything not yet taken by the reader is thrown away, as line mode
  // flushes its queue for a key that sends a signal.
  void discard();

  // Bytes that the reader may have: lines that have ended, and the head of
  // a line too long to hold whole.
  [[nodiscard]] std::string_view ready() const {
    return std::string_view(ready_).substr(ready_taken_);
  }

  // The reader has the first n bytes of ready().
  void take(std::size_t n);

  // End of input was typed on an empty line.
  [[nodiscard]] bool ended() const { return ended_; }

  // Adds to screen the line being typed, as far as it can still be edited,
  // for a screen that no longer shows it.
  void show_line(std::string& screen) const;

  // The same, on a screen that others wrote to meanwhile (back from a
  // stop): their output ended its line.
  void show_line_again(std::string& screen);

 private:
  void edit(unsigned char c, std::string& screen);
  void end_line(bool with_key, unsigned char c);
  // The terminal's column after it shows these bytes.
  void advance(std::string_view shown);
  // What line mode shows for a key that it adds or ends a line with.
  [[nodiscard]] std::string shown_by_line_mode(unsigned char c) const;
  void add(unsigned char c);
  void echo(unsigned char c, std::string& screen) const;
  void finish_erasing(std::string& screen);
  void erase(unsigned char key, std::string& screen);
  void kill_without_rubbing_out(std::string& screen);
  void rub_out(std::size_t head, bool one, std::string& screen);
  void rub_out_tab(std::size_t at, std::string& screen) const;
  [[nodiscard]] bool continuation(unsigned char c) const;
  // A line feed, eol or eol2.
  [[nodiscard]] bool ends_line(unsigned char c) const;

  line_settings settings_;
  std::size_t longest_held_;
  std::string line_;
  std::string ready_;
  std::size_t ready_taken_ = 0;
  // Part of the line being typed was handed on already.
  bool line_handed_on_ = false;
  // The terminal's column, as its own count goes (where output began, 0),
  // and where the line being typed began: a tab erased back to the start of
  // the line goes back to that column's tab stop, as line mode's does.
  std::size_t column_ = 0;
  std::size_t line_column_ = 0;
  bool literal_ = false;
  bool erasing_ = false;
  bool ended_ = false;
};
