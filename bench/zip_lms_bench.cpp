// zip_lms over a sample distribution beside the single-core limit of the
// same work: every listed file through zlib's gzip interface and MD5 in one
// plain host loop, with no tool logic.
//
// Needs MODPAK_BENCH_DIST: a distribution laid out by
// scripts/make_sample_dist.sh (bench/zip_lms_bench.sh sets it). Each
// iteration copies it twice under MODPAK_BENCH_WORK (default: beside it),
// runs (a) zip_lms on one copy and (b) the plain loop on the other, and
// reports seconds_zip_lms, seconds_baseline and ratio = (a)/(b).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modpak/tool_testing.h"
#include "modpak/zip_lms.h"
#include "peers/app_mgr/app_mgr.h"
#include "peers/ose_fss/ose_fss.h"
#include "platform/kernel.h"
#include "utils/src/md5/md5.h"

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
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

// (b): compress, digest the result, drop the input.
void plain_loop(const fs::path& root, const std::vector<std::string>& files) {
    static char buf[16384];
    for (const std::string& rel : files) {
        const std::string in_path = (root / rel).string();
        std::string out_path = in_path;
        const auto comma = out_path.find(',', out_path.rfind('/'));
        out_path.insert(comma == std::string::npos ? out_path.size() : comma, ".gz");
        std::FILE* in = std::fopen(in_path.c_str(), "rb");
        gzFile out = gzopen(out_path.c_str(), "wb");
        if (in == nullptr || out == nullptr) std::abort();
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            gzwrite(out, buf, static_cast<unsigned>(n));
        std::fclose(in);
        gzclose(out);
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

void run_zip_lms(const fs::path& root) {
    ose::HarnessOptions h;
    h.board.virtual_clock = false;
    h.setup = [&](ose::Kernel& k) {
        k.add_volume("/ftl0", root.string());
        peers::start_ose_mms(k);
        peers::start_ose_fss(k);
        peers::start_app_mgr(k);
    };
    int rc = -1;
    const auto r = ose::run_process(
        [&] {
            modpak::testing::init_main_heap();
            rc = modpak::zip_lms();
        },
        h);
    if (rc != 0) {
        std::fprintf(stderr, "zip_lms returned %d\n%s", rc, r.err.c_str());
        std::abort();
    }
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void ZipLmsVsPlainLoop(benchmark::State& state) {
    const fs::path dist = env_or("MODPAK_BENCH_DIST", "");
    if (dist.empty() || !fs::is_directory(dist / "dist")) {
        state.SkipWithError("MODPAK_BENCH_DIST names no sample distribution");
        return;
    }
    const fs::path work = env_or("MODPAK_BENCH_WORK", (dist.parent_path() / "work").string());
    const std::vector<std::string> files = listed_files(dist);
    double a = 0, b = 0;
    for (auto _ : state) {
        fs::remove_all(work);
        fs::create_directories(work);
        fs::copy(dist, work / "a", fs::copy_options::recursive);
        fs::copy(dist, work / "b", fs::copy_options::recursive);
        // Alternate the order so that neither side always finds a warmer cache.
        if (state.iterations() % 2 == 0) {
            a += seconds_of([&] { run_zip_lms(work / "a"); });
            b += seconds_of([&] { plain_loop(work / "b", files); });
        } else {
            b += seconds_of([&] { plain_loop(work / "b", files); });
            a += seconds_of([&] { run_zip_lms(work / "a"); });
        }
    }
    fs::remove_all(work);
    const double n = static_cast<double>(state.iterations());
    state.counters["seconds_zip_lms"] = a / n;
    state.counters["seconds_baseline"] = b / n;
    state.counters["ratio"] = a / b;
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(ZipLmsVsPlainLoop)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
