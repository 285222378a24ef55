// Payload-style searches with the regex engine against PCRE2's interpreter
// (no JIT) on the same patterns and the same 1 KiB payloads, most of which do
// not match, as in a payload filter. Compare srx/<name> with pcre2/<name>.
//
// hostile/<name> runs searches and replaces that take exponential or
// quadratic time without the engine's work budget, on 1 MiB subjects: each
// must end within a second (the time of one run is the figure).

#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zembra/srx.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kPayloadSize = 1024;
constexpr size_t kPayloads = 64;

struct BenchPattern {
    const char *name;
    const char *srx;   // this engine's syntax
    const char *pcre;  // the same in PCRE2 syntax
    const char *mods;
};

const BenchPattern kPatterns[] = {
    {"literal", "password", "password", ""},
    {"class_run", "[0-9]{3,}", "[0-9]{3,}", ""},
    {"alternation", "login|admin|passwd|secret", "login|admin|passwd|secret", ""},
    {"anchored_prefix", "^SSH-2\\.0-", "^SSH-2\\.0-", ""},
    {"nocase_literal", "user-agent", "user-agent", "i"},
    {"binary_magic", "\xff\xd8\xff", "\\xff\\xd8\\xff", ""},  // JPEG start of image
};

// Half the payloads are text of ordinary words (with the letters the
// patterns begin with, so candidates are frequent), half are random bytes.
const std::vector<std::string> &Payloads() {
    static const std::vector<std::string> payloads = [] {
        static const char *const words[] = {"get",   "host",  "accept", "pass",   "user",  "agent",   "logo",
                                            "admit", "sec",   "page",   "log",    "value", "set",     "cookie",
                                            "lang",  "plain", "utf-8",  "uri",    "path",  "session", "id",
                                            "x4",    "v12",   "SSH",    "upload", "sport", "a"};
        std::mt19937 rng(42);
        std::vector<std::string> out;
        for (size_t k = 0; k < kPayloads; k++) {
            std::string p;
            if (k % 2 == 0) {
                while (p.size() < kPayloadSize) {
                    p += words[rng() % (sizeof(words) / sizeof(words[0]))];
                    p += rng() % 8 == 0 ? "\r\n" : " ";
                }
            } else {
                while (p.size() < kPayloadSize) p += static_cast<char>(rng() & 0xFF);
            }
            p.resize(kPayloadSize);
            out.push_back(p);
        }
        return out;
    }();
    return payloads;
}

void BM_Srx(benchmark::State &state, const BenchPattern &pattern) {
    srxExpr_t *expr = srx_CreateExt(pattern.srx, std::strlen(pattern.srx), pattern.mods, nullptr, nullptr, nullptr);
    if (expr == nullptr) {
        state.SkipWithError("compile failed");
        return;
    }
    const auto &payloads = Payloads();
    size_t matches = 0, runs = 0;
    for (auto _ : state) {
        for (const std::string &p : payloads) {
            matches += static_cast<size_t>(srx_MatchExt(expr, p.data(), p.size(), 0));
        }
        runs += payloads.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(runs * kPayloadSize));
    state.SetItemsProcessed(static_cast<int64_t>(runs));
    state.counters["match_share"] = runs ? static_cast<double>(matches) / static_cast<double>(runs) : 0;
    srx_Destroy(expr);
}

void BM_Pcre2(benchmark::State &state, const BenchPattern &pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = std::strchr(pattern.mods, 'i') != nullptr ? PCRE2_CASELESS : 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.pcre), PCRE2_ZERO_TERMINATED, options, &error,
                                     &offset, nullptr);
    if (code == nullptr) {
        state.SkipWithError("compile failed");
        return;
    }
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto &payloads = Payloads();
    size_t matches = 0, runs = 0;
    for (auto _ : state) {
        for (const std::string &p : payloads) {
            int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), 0, 0, data, nullptr);
            matches += rc > 0;
        }
        runs += payloads.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(runs * kPayloadSize));
    state.SetItemsProcessed(static_cast<int64_t>(runs));
    state.counters["match_share"] = runs ? static_cast<double>(matches) / static_cast<double>(runs) : 0;
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

constexpr size_t kHostileSize = size_t{1} << 20;

struct HostileCase {
    const char *name;
    std::string pattern;
    const char *mods;
    char fill;     // the subject: kHostileSize of this byte
    bool replace;  // a replace, else a search
    std::string replacement;
};

const HostileCase kHostile[] = {
    {"counted_byte", "a{10000}b", "", 'a', false, ""},
    {"counted_group", "(a{10000})+b", "", 'a', false, ""},
    {"nested_plus", "(a+)+b", "", 'a', false, ""},
    {"nested_star", "(a*)*b", "", 'a', false, ""},
    {"overlapping_alternatives", "(a|aa)*b", "", 'a', false, ""},
    {"deep_stack", "(a|b)*c", "", 'a', false, ""},
    {"backrefs", "(a*)\\1\\1\\1b", "", 'a', false, ""},
    {"empty_body_huge_minimum", "(a*){4000000000}b", "", 'a', false, ""},
    {"nocase_long_literal", std::string(300, 'a') + "b", "i", 'a', false, ""},
    {"long_literal", std::string(300, 'a') + "[b]", "", 'a', false, ""},
    {"dotstar", ".*X", "", 'a', false, ""},
    {"replace_dotstar_or_byte", ".*X|a", "", 'a', true, "b"},
    {"replace_empty_matches", "x*", "", 'a', true, "-"},
    {"replace_two_first_bytes", "a|z", "", 'a', true, "b"},
    {"replace_counted_group", "(a{10000})+b|a", "", 'a', true, "b"},
    {"replace_long_replacement", "x*", "", 'a', true, std::string(4096, '-')},  // 4 GiB if unbounded
};

// BM_Hostile: one search or replace per iteration. `result` is the match
// result (0 or 1) or, for a replace, the share of the subject replaced
// before the budget ran out.
void BM_Hostile(benchmark::State &state, const HostileCase &c) {
    srxExpr_t *expr = srx_CreateExt(c.pattern.data(), c.pattern.size(), c.mods, nullptr, nullptr, nullptr);
    if (expr == nullptr) {
        state.SkipWithError("compile failed");
        return;
    }
    const std::string subject(kHostileSize, c.fill);
    double result = 0;
    for (auto _ : state) {
        if (!c.replace) {
            result = srx_MatchExt(expr, subject.data(), subject.size(), 0);
            continue;
        }
        size_t outlen = 0;
        char *out =
            srx_ReplaceExt(expr, subject.data(), subject.size(), c.replacement.data(), c.replacement.size(), &outlen);
        if (out == nullptr) {
            state.SkipWithError("replace failed");
            break;
        }
        size_t unchanged = 0;
        while (unchanged < outlen && out[outlen - 1 - unchanged] == c.fill) unchanged++;
        result = 1.0 - static_cast<double>(unchanged) / static_cast<double>(kHostileSize);
        srx_FreeReplaced(expr, out);
    }
    state.counters["result"] = result;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHostileSize));
    srx_Destroy(expr);
}

const int kRegistered = [] {
    for (const BenchPattern &p : kPatterns) {
        benchmark::RegisterBenchmark((std::string("srx/") + p.name).c_str(), BM_Srx, p);
        benchmark::RegisterBenchmark((std::string("pcre2/") + p.name).c_str(), BM_Pcre2, p);
    }
    for (const HostileCase &c : kHostile) {
        benchmark::RegisterBenchmark((std::string("hostile/") + c.name).c_str(), BM_Hostile, c)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
