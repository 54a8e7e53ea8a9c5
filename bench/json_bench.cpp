// Reading and writing a backup-sized document of rows (about 19 MB), beside
// nlohmann::json's own parse and dump of the same bytes. Each case runs once
// before it is timed, so that every one meets a heap that has already held
// a document of this size. A parse is timed without freeing the tree it
// built; the freeing is timed on its own (`tree_free`).
#include "json/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <sstream>

using hv::json::Value;

namespace {

// Frees a parsed tree with the clock stopped.
template<class T>
void free_untimed(benchmark::State& state, T&& parsed)
{
    state.PauseTiming();
    {
        auto dropped = std::forward<T>(parsed);
    }
    state.ResumeTiming();
}

// Rows shaped like the export's: members in key order, texts with the odd
// escape and non-ASCII letter, integers, floats, nulls and booleans.
Value make_document()
{
    std::mt19937_64 random(42);
    char const* names[] = { "Ada Lovelace", "Grace \"Amazing\" Hopper", "Zoë Ørsted", "Chidi Okafor", "Li Wei" };
    Value document = Value::object();
    document["version"] = "2.0";
    document["exported_at"] = "2026-03-01T08:15:42.123456700+00:00";
    for (char const* table : { "users", "grades", "attendance", "email_log" }) {
        Value rows = Value::array();
        for (int i = 0; i < 15000; ++i) {
            auto r = random();
            Value row = Value::object();
            row["id"] = "3f2b8c1e-9a4d-4e6f-8b21-" + std::to_string(100000000000 + r % 900000000000);
            row["name"] = names[r % 5];
            row["email"] = "pupil" + std::to_string(i) + "@school.example.org";
            row["points"] = static_cast<double>(r % 10000) / 100.0;
            row["weight"] = 1.0 / static_cast<double>(1 + r % 97);
            row["attempts"] = static_cast<std::int64_t>(r % 12);
            row["balance"] = -static_cast<std::int64_t>(r % 100000);
            row["active"] = (r & 1) != 0;
            row["phone"] = nullptr;
            row["feedback"] = "Line one\nline two\twith a tab; r\xC3\xA9sum\xC3\xA9 looked at on " + std::to_string(r % 28 + 1)
                + " March";
            row["created_at"] = "2026-02-" + std::to_string(10 + r % 18) + "T12:00:00+00:00";
            rows.push_back(std::move(row));
        }
        document[table] = std::move(rows);
    }
    return document;
}

Value const& document()
{
    static Value const d = make_document();
    return d;
}

std::string const& document_text()
{
    static std::string const t = hv::json::write_compact(document());
    return t;
}

std::string const& document_pretty_text()
{
    static std::string const t = hv::json::write_pretty(document());
    return t;
}

void ours_parse(benchmark::State& state)
{
    auto const& text = document_text();
    benchmark::DoNotOptimize(hv::json::parse(text));
    for (auto _ : state) {
        auto v = hv::json::parse(text);
        if (!v.ok())
            state.SkipWithError(v.error().c_str());
        benchmark::DoNotOptimize(v);
        free_untimed(state, std::move(v));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void ours_parse_pretty(benchmark::State& state)
{
    auto const& text = document_pretty_text();
    benchmark::DoNotOptimize(hv::json::parse(text));
    for (auto _ : state) {
        auto v = hv::json::parse(text);
        benchmark::DoNotOptimize(v);
        free_untimed(state, std::move(v));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_parse_stream(benchmark::State& state)
{
    auto const& text = document_text();
    benchmark::DoNotOptimize(hv::json::parse(text));
    for (auto _ : state) {
        std::istringstream in(text);
        auto v = hv::json::parse_stream(in);
        benchmark::DoNotOptimize(v);
        free_untimed(state, std::move(v));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse(benchmark::State& state)
{
    auto const& text = document_text();
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
        free_untimed(state, std::move(v));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The freeing of the tree a parse built, which the parses leave out.
void tree_free(benchmark::State& state)
{
    auto const& text = document_text();
    benchmark::DoNotOptimize(hv::json::parse(text));
    for (auto _ : state) {
        state.PauseTiming();
        auto v = std::make_unique<Value>(std::move(hv::json::parse(text)).value());
        state.ResumeTiming();
        v.reset();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_write_compact(benchmark::State& state)
{
    auto const& d = document();
    std::size_t size = 0;
    benchmark::DoNotOptimize(hv::json::write_compact(d));
    for (auto _ : state) {
        auto text = hv::json::write_compact(d);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void ours_write_pretty(benchmark::State& state)
{
    auto const& d = document();
    std::size_t size = 0;
    benchmark::DoNotOptimize(hv::json::write_pretty(d));
    for (auto _ : state) {
        auto text = hv::json::write_pretty(d);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void nlohmann_dump(benchmark::State& state)
{
    auto const& d = document();
    std::size_t size = 0;
    benchmark::DoNotOptimize(d.dump());
    for (auto _ : state) {
        auto text = d.dump();
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void nlohmann_dump_pretty(benchmark::State& state)
{
    auto const& d = document();
    std::size_t size = 0;
    benchmark::DoNotOptimize(d.dump(2));
    for (auto _ : state) {
        auto text = d.dump(2);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(ours_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_parse_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_parse_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_free)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_write_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump_pretty)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
