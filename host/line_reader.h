// The shell's input, read on a host thread of its own so that the board
// keeps running while a person types: one line at a time, and only when
// asked, so that the next prompt comes after the last command's output.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace host {

class LineReader {
  public:
    // At a terminal the line has editing and history and a prompt on `out`;
    // otherwise no prompt. `on_ready` runs on the reading thread whenever a
    // line or the end of input has arrived.
    LineReader(std::FILE* in, std::FILE* out, std::function<void()> on_ready);
    // Gives up a read in progress (a person who has not typed yet) and joins.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool interactive() const { return interactive_; }
    // Starts reading the next line.
    void ask();
    // The line asked for, or the end of input, is there.
    bool ready() const;
    // After ready(): the line (without its newline); false at the end of input.
    bool take(std::string* line);

  private:
    void loop();
    // False at the end of input or when given up.
    bool read_line(std::string* line);

    std::FILE* in_;
    std::FILE* out_;
    std::function<void()> on_ready_;
    bool interactive_ = false;
    int cancel_[2] = {-1, -1};  // written to when the read is given up

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool asked_ = false;
    bool have_ = false;
    bool got_line_ = false;
    bool quit_ = false;
    std::string line_;
    std::thread thread_;
};

}  // namespace host
