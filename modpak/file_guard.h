// Owners of open streams. The normal path closes explicitly and reports the
// result; the destructor only releases what a killed process leaves open
// while it unwinds.
#pragma once

#include <zlib.h>

#include <cstdio>

namespace modpak {

class FileGuard {
  public:
    explicit FileGuard(std::FILE* f) : f_(f) {}
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    ~FileGuard() {
        if (f_ != nullptr) std::fclose(f_);
    }
    std::FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // fclose's result; 0 when nothing was open.
    int close() {
        std::FILE* f = f_;
        f_ = nullptr;
        return f == nullptr ? 0 : std::fclose(f);
    }

  private:
    std::FILE* f_;
};

class GzGuard {
  public:
    explicit GzGuard(gzFile f) : f_(f) {}
    GzGuard(const GzGuard&) = delete;
    GzGuard& operator=(const GzGuard&) = delete;
    ~GzGuard() {
        if (f_ != nullptr) gzclose(f_);
    }
    gzFile get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    int close() {
        gzFile f = f_;
        f_ = nullptr;
        return f == nullptr ? Z_OK : gzclose(f);
    }

  private:
    gzFile f_;
};

}  // namespace modpak
