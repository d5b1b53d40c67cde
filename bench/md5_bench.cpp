// MD5 throughput on 1 MiB blocks against OpenSSL's MD5, measured side by side.
//
// Md5VsOpenSsl alternates the two on the same data inside one benchmark and
// reports `ratio` = our throughput / OpenSSL's (goal: at least 0.8).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "utils/src/md5/md5.h"

namespace {

// Hashes one shared pseudo-random buffer with the project's MD5 and with OpenSSL's, through two
// thin wrappers that the single-sided cases and the alternating case share. Each hash is a
// complete init, update and final over the whole buffer, so per-digest setup is part of every
// figure. The EVP context is created before a case's loop and freed after it, which keeps its
// allocation out of the timing.
constexpr std::size_t kBlock = 1 << 20;

// Filled on the first call and kept afterwards; the fixed seed gives the same bytes on every run.
// Callers fetch it before their loop, so the fill is not timed.
const std::vector<std::uint8_t>& data() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v(kBlock);
        std::mt19937 rng(1);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
        return v;
    }();
    return bytes;
}

void ours(const std::vector<std::uint8_t>& d, std::uint8_t digest[16]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, d.data(), d.size());
    md5_final(digest, &ctx);
}

void openssl(EVP_MD_CTX* ctx, const std::vector<std::uint8_t>& d, std::uint8_t digest[16]) {
    unsigned int n = 0;
    // Initialising again resets the context, so one context can serve every iteration.
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, d.data(), d.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
}

void Md5Ours(benchmark::State& state) {
    const auto& d = data();
    std::uint8_t digest[16];
    for (auto _ : state) {
        ours(d, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

void Md5OpenSsl(benchmark::State& state) {
    const auto& d = data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t digest[16];
    for (auto _ : state) {
        openssl(ctx, d, digest);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

void Md5VsOpenSsl(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto& d = data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t digest[16];
    clock::duration t_ours{}, t_ssl{};
    for (auto _ : state) {
        auto t0 = clock::now();
        ours(d, digest);
        benchmark::DoNotOptimize(digest);
        auto t1 = clock::now();
        openssl(ctx, d, digest);
        benchmark::DoNotOptimize(digest);
        auto t2 = clock::now();
        t_ours += t1 - t0;
        t_ssl += t2 - t1;
    }
    EVP_MD_CTX_free(ctx);
    // Both sums cover the same bytes, so OpenSSL's time over ours is the throughput ratio: 2.0 s
    // against 2.5 s gives 0.8.
    state.counters["ratio"] = std::chrono::duration<double>(t_ssl).count() /
                              std::chrono::duration<double>(t_ours).count();
    // Two blocks are hashed per iteration, one by each side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBlock));
}

BENCHMARK(Md5Ours);
BENCHMARK(Md5OpenSsl);
BENCHMARK(Md5VsOpenSsl);

}  // namespace

BENCHMARK_MAIN();
