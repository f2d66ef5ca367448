// Shared pieces of the fuzz targets: a reader of the fuzzed bytes, a fake
// host installed once, quiet standard output and a guard for run stops.
// A target of a piece of a run starts each input with a fresh run
// (begin_run); vesk_main makes its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "fake_host.h"
#include "run.h"

// Takes the fuzzed bytes from the front; an exhausted input reads as zeros.
class fuzz_input {
public:
    fuzz_input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }
    std::uint8_t byte()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t u16() { return std::uint16_t(byte() | byte() << 8); }
    std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
    std::uint64_t u64() { return std::uint64_t(u32()) | std::uint64_t(u32()) << 32; }
    // A run of bytes whose length (at most `max`) comes first.
    std::vector<unsigned char> chunk(std::size_t max)
    {
        std::size_t len = std::min<std::size_t>({u16(), max, n_});
        std::vector<unsigned char> out(p_, p_ + len);
        p_ += len;
        n_ -= len;
        return out;
    }
    std::string text(std::size_t max)
    {
        auto c = chunk(max);
        return std::string(c.begin(), c.end());
    }
    std::string rest()
    {
        std::string out(reinterpret_cast<const char*>(p_), n_);
        p_ += n_;
        n_ = 0;
        return out;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// Standard output goes nowhere; messages on standard error stay.
inline void quiet_stdout()
{
    static bool done = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)done;
}

// The fake host of the target, installed on first use.
template <class H = FakeHost>
H& fuzz_host()
{
    static H* fake = [] {
        auto* h = new H;
        host::install(std::unique_ptr<host::Host>(h));
        return h;
    }();
    return *fake;
}

// Runs `f` as a piece of a run: a stop of the run ends it.
template <class F>
void as_run(F f)
{
    try {
        f();
    } catch (const run_stop&) {
    }
}

// A new directory under /tmp named after `prefix`, removed when the
// process exits.
inline std::string scratch_dir(const char* prefix)
{
    static std::vector<std::string> made;
    std::string dir = std::string("/tmp/") + prefix + "_XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        std::abort();
    if (made.empty())
        std::atexit([] {
            std::error_code ignored;
            for (const auto& d : made)
                std::filesystem::remove_all(d, ignored);
        });
    made.push_back(dir);
    return dir;
}

// A broken invariant is a finding.
inline void require(bool ok)
{
    if (!ok)
        std::abort();
}
