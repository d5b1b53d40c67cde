// A batch run cut at every file operation it makes, then run again to the
// end: no listed file's content is ever lost, and the end state is that of
// an uncut run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loadmod/src/core/vude_state.h"
#include "modpak/modpak_main.h"
#include "modpak/tool_testing.h"
#include "platform/efs.h"

namespace modpak {
namespace {

using testing::TempVolume;

std::optional<std::string> gunzip_bytes(const std::string& gz) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    int rc = Z_OK;
    char buf[16384];
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
    return out;
}

struct Listed {
    std::string path, gz, content;
};

struct Distribution {
    std::vector<Listed> files;
    std::vector<std::pair<std::string, std::string>> tocs;  // name, original text
    std::vector<std::pair<std::string, std::string>> kept;  // files not to touch

    Distribution() {
        unsigned seed = 7;
        auto content = [&](std::size_t n) {
            std::string s(n, '\0');
            for (char& c : s) {
                seed = seed * 1103515245u + 12345u;
                c = static_cast<char>((seed >> 16) % 7 == 0 ? seed >> 8 : 'a' + (seed >> 16) % 5);
            }
            return s;
        };
        files = {{"V1/bin/a1.elf", "V1/bin/a1.elf.gz", content(40000)},
                 {"V1/bin/a2.elf,2", "V1/bin/a2.elf.gz,2", content(0)},
                 {"V1/bin/a3.elf", "V1/bin/a3.elf.gz", content(20000)},
                 {"V2/bin/b1.elf", "V2/bin/b1.elf.gz", content(1)},
                 {"V2/bin/b2.elf", "V2/bin/b2.elf.gz", content(70000)}};
        kept = {{"V1/bin/appMgr-sa.elf", content(300)}, {"V2/bin/sub/x.elf", content(10)}};
        tocs = {
            {"a.toc", "# release\n" + files[0].path + ": d1 r1\n" + files[1].path +
                          ": d2 r2\nV1/bin/appMgr-sa.elf: d keep\n" + files[2].path + ": d3 r3\n"},
            {"b.toc",
             files[3].path + ": d4 r\nV2/bin/sub/x.elf: d r\n" + files[4].path + ": d5 r"}};
    }
    void lay_out(const TempVolume& vol) const {
        for (const Listed& f : files) vol.write(f.path, f.content);
        for (const auto& [p, c] : kept) vol.write(p, c);
        for (const auto& [n, t] : tocs) vol.write("dist/" + n, t);
    }
};

// Runs the batch in a child process of its own, so that the load module's
// globals start fresh as on a real start; the hook kills the tool at its
// `cut`-th file operation (0: never). Returns the number of file operations
// seen, or -1 when the child failed.
int run_batch(const TempVolume& vol, int cut, unsigned jobs) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int ops = 0;
        testing::BoardOptions opts;
        opts.setup = [&](ose::Kernel& k) {
            k.board().set_file_op_hook([&](const char*, const char*) { return ++ops == cut; });
        };
        testing::run_on_volume(
            vol,
            [jobs] {
                // The batch reads its jobs from the load module's block,
                // which this process stands for here.
                raroze_pid = ose::current_process();
                ose::set_env(ose::get_bid(raroze_pid), kJobsEnv, std::to_string(jobs).c_str());
                testing::start_tool("modpak");
                testing::serve_heap_for_ever();
            },
            opts);
        const bool written = ::write(fds[1], &ops, sizeof ops) == sizeof ops;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    int ops = -1;
    if (::read(fds[0], &ops, sizeof ops) != sizeof ops) ops = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ops : -1;
}

std::vector<std::string> leftovers(const TempVolume& vol) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(vol.root()))
        if (e.path().filename().string().back() == '_') names.push_back(e.path().string());
    return names;
}

class Interruption : public ::testing::TestWithParam<unsigned> {};

TEST_P(Interruption, NothingIsLostAtAnyCutAndTheRerunFinishes) {
    const unsigned jobs = GetParam();
    const Distribution dist;
    TempVolume reference;
    dist.lay_out(reference);
    const int total = run_batch(reference, 0, jobs);
    ASSERT_GT(total, 20);
    // The uncut run is checked against the real tools once; every other end
    // state must equal it byte for byte.
    for (const Listed& f : dist.files) {
        ASSERT_FALSE(reference.exists(f.path)) << f.path;
        ASSERT_TRUE(reference.gzip_ok(f.gz)) << f.gz;
        ASSERT_EQ(reference.zcat(f.gz), f.content);
        const std::string toc =
            reference.read("dist/" + std::string(f.path[1] == '1' ? "a" : "b") + ".toc");
        EXPECT_NE(toc.find(f.gz + ": " + reference.md5sum(f.gz) + " "), std::string::npos) << toc;
    }

    // Every TOC is the old one or the finished one; every listed file's
    // content is complete under its name or its compressed name.
    const auto expect_nothing_lost = [&](const TempVolume& vol) {
        for (const auto& [name, original] : dist.tocs) {
            const std::string now = vol.read("dist/" + name);
            EXPECT_TRUE(now == original || now == reference.read("dist/" + name)) << now;
        }
        for (const Listed& f : dist.files) {
            const bool plain = vol.exists(f.path) && vol.read(f.path) == f.content;
            const bool packed = vol.exists(f.gz) && gunzip_bytes(vol.read(f.gz)) == f.content;
            EXPECT_TRUE(plain || packed) << f.path;
        }
        for (const auto& [p, c] : dist.kept) EXPECT_EQ(vol.read(p), c);
    };

    for (int cut = 1; cut <= total; ++cut) {
        SCOPED_TRACE("cut at file operation " + std::to_string(cut));
        TempVolume vol;
        dist.lay_out(vol);
        ASSERT_EQ(run_batch(vol, cut, jobs), cut);

        expect_nothing_lost(vol);
        // The run after a cut may itself be cut.
        const int second_cut = 1 + (cut * 7) % total;
        run_batch(vol, second_cut, jobs);
        expect_nothing_lost(vol);

        ASSERT_GT(run_batch(vol, 0, jobs), 0);
        for (const auto& [name, original] : dist.tocs)
            EXPECT_EQ(vol.read("dist/" + name), reference.read("dist/" + name));
        for (const Listed& f : dist.files) {
            EXPECT_FALSE(vol.exists(f.path)) << f.path;
            EXPECT_EQ(vol.read(f.gz), reference.read(f.gz)) << f.gz;
        }
        EXPECT_EQ(leftovers(vol), std::vector<std::string>{});
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Interruption, ::testing::Values(1u, 8u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Jobs" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace modpak
