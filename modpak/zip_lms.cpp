/*
 * Copies the names of the ".toc" entries in the distribution directory into a list, checks the
 * free space, then hands the names to processToc one after another. The list is complete and the
 * directory closed before the first TOC is processed, so files that come and go during the work
 * cannot disturb the scan. A directory error or too little space ends the run with its own code
 * before a TOC is touched.
 */
#include "modpak/zip_lms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"
#include "modpak/free_space.h"
#include "modpak/toc.h"
#include "modpak/toc_line.h"
#include "platform/efs.h"
#include "utils/src/strings/strutil.h"

namespace modpak {

namespace {

constexpr char kDistDir[] = "/ftl0/dist/";

// Names of the TOCs in directory order, in the load module's heap.
class NameList {
  public:
    NameList() = default;
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
    ~NameList() {
        for (std::size_t i = 0; i < count_; ++i) lm::free(names_[i]);
        lm::free(names_);
    }
    bool add(const char* name) {
        if (count_ == capacity_) {
            const std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            // names_ and capacity_ change only once the call has succeeded, so after a failure the
            // destructor still has the old array to free. Capacity runs 0, 16, 32, 64 and so on.
            void* p = lm::realloc(names_, capacity * sizeof(char*));
            if (p == nullptr) return false;
            names_ = static_cast<char**>(p);
            capacity_ = capacity;
        }
        // The entry's name lives in readdir's storage, which the next call may overwrite, hence
        // the copy. count_ moves only after the copy succeeded, so the destructor frees only
        // filled slots.
        char* copy = lm::strdup(name);
        if (copy == nullptr) return false;
        names_[count_++] = copy;
        return true;
    }
    std::size_t size() const { return count_; }
    const char* operator[](std::size_t i) const { return names_[i]; }

  private:
    char** names_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

class DirGuard {
  public:
    explicit DirGuard(DIR* d) : d_(d) {}
    DirGuard(const DirGuard&) = delete;
    DirGuard& operator=(const DirGuard&) = delete;
    ~DirGuard() {
        if (d_ != nullptr) ose::closedir(d_);
    }
    DIR* get() const { return d_; }

  private:
    DIR* d_;
};

// False (errno set) when the directory cannot be read to its end.
bool collect_tocs(DIR* dir, NameList* names) {
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const struct dirent* e = ose::readdir(dir);
        if (e == nullptr) return errno == 0;
        if (endswith(e->d_name, ".toc") && !names->add(e->d_name)) {
            errno = ENOMEM;
            return false;
        }
    }
}

}  // namespace

int zip_lms() {
    return zip_lms(nullptr);
}

int zip_lms(BatchResult* stats, unsigned jobs) {
    std::FILE* out = ose::std_out();
    NameList tocs;
    {
        DirGuard dir(ose::opendir(kDistDir));
        // A directory that cannot be read to its end would skip TOCs unseen.
        if (dir.get() == nullptr || !collect_tocs(dir.get(), &tocs)) {
            // Printed while the guard still holds the directory, so closedir cannot change errno
            // first.
            std::fprintf(ose::std_err(), "failed to read %s: %s\n", kDistDir, std::strerror(errno));
            return kZipLmsNoDirectory;
        }
    }
    std::fputs("Checking for free space on filesystem ...", out);
    std::fflush(out);
    if (!enoughFreeSpace(kNeededFreeBytes)) {
        std::fprintf(out, "not enough space left.\nNeed at least %u Bytes\n", kNeededFreeBytes);
        return kZipLmsNoSpace;
    }
    std::fputs("done\n\n", out);
    if (stats != nullptr) stats->tocs = static_cast<unsigned>(tocs.size());
    for (std::size_t i = 0; i < tocs.size(); ++i) {
        std::fprintf(out, "Parsing %s\n", tocs[i]);
        // processToc stands left of the && so that it runs even when stats is null. A failure does
        // not alter the return value: the caller learns of it only through stats.
        if (processToc(tocs[i], stats, jobs) != 0 && stats != nullptr) ++stats->tocs_failed;
        std::fputs("\n", out);
    }
    return kZipLmsDone;
}

}  // namespace modpak
