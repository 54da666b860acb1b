#include "line_editing.h"

#include <algorithm>

namespace {

// As the terminal's line mode knows them: ASCII controls and DEL.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// What word erase takes as part of a word: letters, digits and '_', and the
// letters of Latin-1, as the line mode's own table has them.
bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xc0 && c != 0xd7 && c != 0xf7);
}

bool is_key(unsigned char key, unsigned char c) { return key != 0 && key == c; }

}  // namespace

line_editor::line_editor(const line_settings& settings, std::size_t longest_held)
    : settings_(settings), longest_held_(std::max<std::size_t>(longest_held, 2)) {}

bool line_editor::continuation(unsigned char c) const {
  return settings_.utf8 && (c & 0xc0) == 0x80;
}

void line_editor::echo(unsigned char c, std::string& screen) const {
  if (settings_.echo_control && control(c) && c != '\t') {
    screen += '^';
    screen += static_cast<char>(c ^ 0x40);
  } else {
    screen += static_cast<char>(c);
  }
}

void line_editor::finish_erasing(std::string& screen) {
  if (erasing_) {
    screen += '/';
    erasing_ = false;
  }
}

void line_editor::add(unsigned char c) {
  line_ += static_cast<char>(c);
  if (line_.size() >= longest_held_) {
    // Nobody edits so long a line by hand: its head goes on to the reader.
    const std::size_t head = line_.size() / 2;
    ready_.append(line_, 0, head);
    line_.erase(0, head);
    line_handed_on_ = true;
  }
}

void line_editor::end_line(bool with_key, unsigned char c) {
  if (with_key) {
    line_ += static_cast<char>(c);
  }
  // End of input typed on an empty line: the reader finds the end.
  ended_ = !with_key && line_.empty() && !line_handed_on_;
  if (ready_.empty()) {
    ready_.swap(line_);  // the line goes to the reader without a copy
  } else {
    ready_ += line_;
  }
  line_.clear();
  line_handed_on_ = false;
}

void line_editor::end_input() {
  end_line(false, 0);
  ended_ = true;
}

void line_editor::discard() {
  line_.clear();
  ready_.clear();
  ready_taken_ = 0;
  line_handed_on_ = false;
  literal_ = false;
  erasing_ = false;
}

bool line_editor::ends_line(unsigned char c) const {
  return c == '\n' || is_key(settings_.end_of_line, c) ||
         (settings_.extended && is_key(settings_.end_of_line2, c));
}

void line_editor::take(std::size_t n) {
  ready_taken_ += n;
  if (ready_taken_ == ready_.size()) {
    ready_.clear();
    ready_taken_ = 0;
  }
}

void line_editor::show_line(std::string& screen) const {
  for (const char c : line_) {
    echo(static_cast<unsigned char>(c), screen);
  }
}

std::string line_editor::shown_by_line_mode(unsigned char c) const {
  std::string shown;
  if (c == '\n') {
    if (settings_.echo || settings_.echo_newline) {
      shown += '\n';
    }
  } else if (settings_.echo) {
    echo(c, shown);
  }
  return shown;
}

void line_editor::advance(std::string_view shown) {
  const line_settings& s = settings_;
  if (!s.output_processed) {
    return;  // sent as it is, and the terminal counts nothing
  }
  for (const char byte : shown) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\n') {
      column_ = s.newline_to_crlf || s.newline_returns ? 0 : column_;
    } else if (c == '\r') {
      // Sent as a bare line feed, it goes to column 0 only with ONLRET.
      column_ = !s.return_as_newline || s.newline_returns ? 0 : column_;
    } else if (c == '\t') {
      column_ = (column_ | 7) + 1;
    } else if (c == '\b') {
      column_ -= column_ != 0 ? 1 : 0;
    } else if (!control(c) && !(c >= 0x80 && c < 0xa0 && !settings_.utf8) && !continuation(c)) {
      ++column_;  // the terminal counts no control character, nor Latin-1's
    }
  }
}

void line_editor::key_taken_before(unsigned char c) {
  if (line_.empty()) {
    line_column_ = column_;
  }
  advance(shown_by_line_mode(c));
  if (ends_line(c)) {
    end_line(true, c);
  } else {
    add(c);
  }
}

bool line_editor::left_by_line_mode(unsigned char c) const {
  const line_settings& s = settings_;
  if (ends_line(c) || is_key(s.erase, c) || is_key(s.kill, c) || is_key(s.end_of_file, c)) {
    return false;
  }
  return !(s.extended && (is_key(s.word_erase, c) || is_key(s.literal_next, c) ||
                          (s.echo && is_key(s.reprint, c))));
}

void line_editor::line_taken_before(std::string_view bytes) {
  line_ += bytes;
  end_line(false, 0);
}

void line_editor::key_shown_raw(unsigned char c, std::string& screen) {
  if (left_by_line_mode(c) || ends_line(c)) {
    key_taken_before(c);
    return;
  }
  // Shown as a plain key would be: one column, or two as ^X.
  advance(shown_by_line_mode(c));
  if (settings_.echo && settings_.echo_control && control(c)) {
    screen += "\b \b\b \b";
    advance("\b\b");
  } else if (settings_.echo && !control(c)) {
    screen += "\b \b";
    advance("\b");
  }
  key(c, screen);
}

void line_editor::show_line_again(std::string& screen) {
  column_ = 0;
  const std::size_t before = screen.size();
  show_line(screen);
  advance(std::string_view(screen).substr(before));
}

void line_editor::key(unsigned char c, std::string& screen) {
  // Line mode takes the column where a line begins as its first key comes.
  const bool starts_line = line_.empty();
  const std::size_t column = column_;
  const std::size_t before = screen.size();
  edit(c, screen);
  if (starts_line && !line_.empty()) {
    line_column_ = column;
  }
  advance(std::string_view(screen).substr(before));
}

void line_editor::edit(unsigned char c, std::string& screen) {
  const line_settings& s = settings_;
  if (literal_) {
    // The key after literal next is a byte of the line, whatever it is.
    literal_ = false;
    if (s.echo) {
      finish_erasing(screen);
      echo(c, screen);
    }
    add(c);
    return;
  }
  if (is_key(s.erase, c) || is_key(s.kill, c) || (s.extended && is_key(s.word_erase, c))) {
    erase(c, screen);
  } else if (s.extended && is_key(s.literal_next, c)) {
    literal_ = true;
    if (s.echo) {
      finish_erasing(screen);
      if (s.echo_control) {
        screen += "^\b";
      }
    }
  } else if (s.echo && s.extended && is_key(s.reprint, c)) {
    finish_erasing(screen);
    echo(c, screen);
    screen += '\n';
    show_line(screen);
  } else if (c == '\n') {
    if (s.echo || s.echo_newline) {
      screen += '\n';
    }
    end_line(true, c);
  } else if (is_key(s.end_of_file, c)) {
    end_line(false, c);
  } else if (ends_line(c)) {
    if (s.echo) {
      echo(c, screen);  // eol and eol2 as any key
    }
    end_line(true, c);
  } else {
    if (s.echo) {
      finish_erasing(screen);
      echo(c, screen);
    }
    add(c);
  }
}

// Erase, word erase or kill, shown as the line mode shows them.
void line_editor::erase(unsigned char key, std::string& screen) {
  const line_settings& s = settings_;
  if (line_.empty()) {
    return;
  }
  enum { one, word, all } what = all;
  if (is_key(s.erase, key)) {
    what = one;
  } else if (is_key(s.word_erase, key)) {
    what = word;
  }
  if (what == all && !(s.echo && s.echo_kill && s.echo_kill_erase && s.echo_erase)) {
    kill_without_rubbing_out(screen);
    return;
  }
  std::size_t word_bytes = 0;
  while (!line_.empty()) {
    // One character, all its bytes where they are UTF-8; never part of one.
    std::size_t head = line_.size();
    unsigned char c = 0;
    do {
      --head;
      c = static_cast<unsigned char>(line_[head]);
    } while (continuation(c) && head != 0);
    if (continuation(c)) {
      break;
    }
    if (what == word) {
      if (word_byte(c)) {
        ++word_bytes;
      } else if (word_bytes != 0) {
        break;
      }
    }
    if (s.echo) {
      rub_out(head, what == one, screen);
    }
    line_.resize(head);
    if (what == one) {
      break;
    }
  }
  if (line_.empty() && s.echo) {
    finish_erasing(screen);
  }
}

// The kill where line mode does not rub the line out: nothing shown without
// the echo, else the kill key, and a line end with ECHOK.
void line_editor::kill_without_rubbing_out(std::string& screen) {
  line_.clear();
  if (!settings_.echo) {
    return;
  }
  finish_erasing(screen);
  echo(settings_.kill, screen);
  if (settings_.echo_kill) {
    screen += '\n';
  }
}

// The character at line_[head] (all its bytes) erased on the screen, as
// line mode shows it: printed, the erase key shown, or rubbed out.
void line_editor::rub_out(std::size_t head, bool one, std::string& screen) {
  const line_settings& s = settings_;
  const auto c = static_cast<unsigned char>(line_[head]);
  if (s.echo_print) {
    if (!erasing_) {
      screen += '\\';
      erasing_ = true;
    }
    echo(c, screen);
    screen.append(line_, head + 1);
  } else if (one && !s.echo_erase) {
    echo(s.erase, screen);
  } else if (c == '\t') {
    rub_out_tab(head, screen);
  } else {
    if (control(c) && s.echo_control) {
      screen += "\b \b";
    }
    if (!control(c) || s.echo_control) {
      screen += "\b \b";
    }
  }
}

// Back over a tab to where it began: the columns of what precedes it, from
// the previous tab or from the column where the line began.
void line_editor::rub_out_tab(std::size_t at, std::string& screen) const {
  std::size_t columns = line_column_;
  for (std::size_t i = at; i != 0;) {
    const auto c = static_cast<unsigned char>(line_[--i]);
    if (c == '\t') {
      columns -= line_column_;
      break;
    }
    if (control(c)) {
      columns += settings_.echo_control ? 2 : 0;
    } else if (!continuation(c)) {
      ++columns;
    }
  }
  screen.append(8 - (columns & 7), '\b');
}
