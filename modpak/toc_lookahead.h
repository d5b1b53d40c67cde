// The candidates of a TOC ahead of the line being rewritten: each is opened
// by the tool's process and compressed on a host thread while earlier lines
// are finished, so that up to `jobs` files compress at once. The rewrite
// takes the prepared work line by line; everything it prints and leaves on
// the volume is what the line-by-line run gives.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "modpak/compress_pool.h"
#include "modpak/file_guard.h"
#include "modpak/line_reader.h"

namespace modpak {

class TocLookahead {
  public:
    struct Entry {
        std::string path, gz, tmp;
        // Null: the line is done where it is reached (its names meet those of
        // a line before it, or its file cannot be read).
        std::unique_ptr<CompressPool::Task> task;
    };

    // Reads `toc` a second time; null when it cannot be opened (the caller
    // then goes line by line). `toc_tmp` is the TOC's temporary name.
    static std::unique_ptr<TocLookahead> open(const char* toc, const char* toc_tmp, unsigned jobs);
    // Waits for the work still running; its files stay as a cut run leaves them.
    ~TocLookahead();
    TocLookahead(const TocLookahead&) = delete;
    TocLookahead& operator=(const TocLookahead&) = delete;

    // The entry of the next candidate line, which must be `path`; null when
    // none was prepared for it.
    Entry* take(const char* path);
    // The line of `entry` (null too) is written: its names are free again.
    void done(Entry* entry);
    // Undoes the work of lines that will not be reached: outputs it created
    // are removed.
    void abandon();
    CompressPool* pool() { return &pool_; }

  private:
    TocLookahead(std::FILE* in, const char* toc, const char* toc_tmp, unsigned jobs);
    void fill();
    // The next candidate's path from the second reading; false at its end.
    bool next_candidate(std::string* path);
    bool names_meet(const std::string& name) const;

    CompressPool pool_;
    FileGuard in_;
    LineBuffer line_;
    bool end_ = false;
    std::size_t depth_;
    std::string toc_, toc_tmp_;
    std::deque<std::unique_ptr<Entry>> queue_;
};

}  // namespace modpak
