// The modpak batch, whole runs of the executable, beside what a user would
// otherwise run on the same distribution, measured side by side in one run:
//
//   (a) `modpak --jobs 1` against the single-core durable limit: every listed
//       file through zlib's gzip interface plus MD5 in one plain host loop,
//       each output made durable with fsync before the next file, as the
//       tool's promise (nothing lost at any cut) needs;
//   (b) `modpak` with its default jobs against a `pigz -6 -k` plus `md5sum`
//       loop over the same files, followed by one `sync` of the volume's
//       file system (the same durability);
//   (c) `modpak` on a TOC without candidates, against run (a): the start-up
//       and end of a run, which should be a small share of it.
//
// Needs MODPAK_BENCH_DIST (a distribution laid out by
// scripts/make_sample_dist.sh) and MODPAK_EXE (the modpak executable);
// bench/zip_lms_bench.sh sets both. Each iteration copies the distribution
// below MODPAK_BENCH_WORK (default: beside it) for every run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "utils/src/md5/md5.h"

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Files of the distribution that the TOCs list, as paths below the volume.
std::vector<std::string> listed_files(const fs::path& dist_root) {
    std::vector<std::string> files;
    for (const auto& toc : fs::directory_iterator(dist_root / "dist")) {
        if (toc.path().extension() != ".toc") continue;
        std::ifstream in(toc.path());
        for (std::string line; std::getline(in, line);) {
            const auto colon = line.find(':');
            if (line.empty() || line[0] != 'V' || colon == std::string::npos) continue;
            const std::string path = line.substr(0, colon);
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name == "appMgr-sa.elf" || name == "fpgaRevs.txt") continue;
            files.push_back(path);
        }
    }
    return files;
}

std::string gz_name(const std::string& path) {
    std::string out = path;
    const auto comma = out.find(',', out.rfind('/'));
    out.insert(comma == std::string::npos ? out.size() : comma, ".gz");
    return out;
}

// The durable single-core limit: compress, make the output durable, digest
// it, drop the input.
void durable_loop(const fs::path& root, const std::vector<std::string>& files) {
    static char buf[16384];
    for (const std::string& rel : files) {
        const std::string in_path = (root / rel).string();
        const std::string out_path = gz_name(in_path);
        std::FILE* in = std::fopen(in_path.c_str(), "rb");
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        gzFile out = fd >= 0 ? gzdopen(::dup(fd), "wb") : nullptr;
        if (in == nullptr || out == nullptr) std::abort();
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            gzwrite(out, buf, static_cast<unsigned>(n));
        std::fclose(in);
        gzclose(out);
        if (::fsync(fd) != 0) std::abort();
        ::close(fd);
        std::remove(in_path.c_str());
        std::FILE* gz = std::fopen(out_path.c_str(), "rb");
        md5_ctx ctx;
        md5_init(&ctx);
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, gz)) > 0;) md5_update(&ctx, buf, n);
        std::uint8_t digest[16];
        md5_final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
        std::fclose(gz);
    }
}

void pigz_loop(const fs::path& root, const std::vector<std::string>& files) {
    std::string script = "cd " + quote(root.string()) + " && for f in";
    for (const std::string& f : files) script += " " + quote(f);
    script += "; do pigz -6 -k \"$f\" && md5sum \"$f.gz\" >/dev/null || exit 1; done && sync -f .";
    if (std::system(("bash -c " + quote(script)).c_str()) != 0) std::abort();
}

void modpak(const std::string& exe, const fs::path& root, const std::string& jobs) {
    const std::string cmd = quote(exe) + " --ftl0 " + quote(root.string()) +
                            (jobs.empty() ? "" : " --jobs " + jobs) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", cmd.c_str());
        std::abort();
    }
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BatchAgainstOtherTools(benchmark::State& state) {
    const fs::path dist = env_or("MODPAK_BENCH_DIST", "");
    const std::string exe = env_or("MODPAK_EXE", "");
    if (dist.empty() || !fs::is_directory(dist / "dist") || exe.empty()) {
        state.SkipWithError("MODPAK_BENCH_DIST or MODPAK_EXE not set");
        return;
    }
    const bool have_pigz = std::system("command -v pigz >/dev/null 2>&1") == 0;
    const fs::path work = env_or("MODPAK_BENCH_WORK", (dist.parent_path() / "work").string());
    const std::vector<std::string> files = listed_files(dist);
    enum { kJobs1, kDurable, kDefault, kPigz, kNoCandidates, kRuns };
    double t[kRuns] = {};
    fs::create_directories(work);
    const auto fresh = [&](const char* name) {
        const fs::path p = work / name;
        fs::remove_all(p);
        fs::copy(dist, p, fs::copy_options::recursive);
        return p;
    };
    for (auto _ : state) {
        // Copies are made outside the timed parts; each run gets its own.
        const fs::path a = fresh("a"), b = fresh("b"), c = fresh("c"), d = fresh("d");
        const fs::path e = work / "e";
        fs::remove_all(e);
        fs::create_directories(e / "dist");
        std::ofstream(e / "dist" / "none.toc") << "# nothing to compress\n";
        ::sync();
        // Alternate the order so that neither side always finds a warmer cache.
        std::vector<std::function<void()>> runs = {
            [&] { t[kJobs1] += seconds_of([&] { modpak(exe, a, "1"); }); },
            [&] { t[kDurable] += seconds_of([&] { durable_loop(b, files); }); },
            [&] { t[kDefault] += seconds_of([&] { modpak(exe, c, ""); }); },
            [&] {
                if (have_pigz) t[kPigz] += seconds_of([&] { pigz_loop(d, files); });
            },
            [&] { t[kNoCandidates] += seconds_of([&] { modpak(exe, e, ""); }); },
        };
        if (state.iterations() % 2 == 1) std::reverse(runs.begin(), runs.end());
        for (auto& run : runs) run();
    }
    fs::remove_all(work);
    const double n = static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["seconds_jobs1"] = t[kJobs1] / n;
    state.counters["seconds_durable_loop"] = t[kDurable] / n;
    state.counters["ratio_jobs1_to_durable_loop"] = t[kJobs1] / t[kDurable];
    state.counters["seconds_default_jobs"] = t[kDefault] / n;
    if (have_pigz) {
        state.counters["seconds_pigz_loop"] = t[kPigz] / n;
        state.counters["ratio_default_jobs_to_pigz_loop"] = t[kDefault] / t[kPigz];
    }
    state.counters["seconds_no_candidates"] = t[kNoCandidates] / n;
    state.counters["ratio_no_candidates_to_jobs1"] = t[kNoCandidates] / t[kJobs1];
}
BENCHMARK(BatchAgainstOtherTools)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
