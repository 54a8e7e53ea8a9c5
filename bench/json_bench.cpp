// Reading and writing a backup-shaped document of rows at three sizes (about
// 2, 19.5 and 78 MB), beside nlohmann::json's own parse and dump of the same
// bytes. Each case runs once before it is timed, so that every one meets a
// heap that has already held a document of this size.
//
// A parse is timed three ways: without freeing the tree it built (`parse`),
// the freeing alone (`free`), and both (`parse_and_free`), for our reader and
// for nlohmann's. The writers are timed writing the whole tree, compact and
// indented, and the indented form also piece by piece through json::Writer,
// the way the automatic backup files are written from the database's rows.
//     bench_json_bench [Google Benchmark flags]
#include "json/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <random>
#include <sstream>

using hv::json::Value;

namespace {

// Rows shaped like the export's: members in key order, texts with the odd
// escape and non-ASCII letter, integers, floats, nulls and booleans.
Value make_document(int rows_per_table)
{
    std::mt19937_64 random(42);
    char const* names[] = { "Ada Lovelace", "Grace \"Amazing\" Hopper", "Zoë Ørsted", "Chidi Okafor", "Li Wei" };
    Value document = Value::object();
    document["version"] = "2.0";
    document["exported_at"] = "2026-03-01T08:15:42.123456700+00:00";
    for (char const* table : { "users", "grades", "attendance", "email_log" }) {
        Value rows = Value::array();
        for (int i = 0; i < rows_per_table; ++i) {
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

struct Document {
    Value tree;
    std::string compact;
};

// One document per size, made on first use and kept for the run.
Document const& document(benchmark::State const& state)
{
    static std::map<int, std::unique_ptr<Document>> made;
    auto& d = made[static_cast<int>(state.range(0))];
    if (!d) {
        d = std::make_unique<Document>();
        d->tree = make_document(static_cast<int>(state.range(0)));
        d->compact = hv::json::write_compact(d->tree);
    }
    return *d;
}

void count_bytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

Value ours(std::string const& text)
{
    auto v = hv::json::parse(text);
    if (!v.ok())
        throw std::runtime_error(v.error());
    return std::move(v).value();
}

Value theirs(std::string const& text)
{
    return nlohmann::json::parse(text);
}

enum class Timed { parse, free, both };

// Parses with `parse` and frees the tree, timing the steps asked for.
template<Value (*Parse)(std::string const&)>
void parse_case(benchmark::State& state, Timed timed)
{
    auto const& text = document(state).compact;
    benchmark::DoNotOptimize(Parse(text));
    for (auto _ : state) {
        if (timed == Timed::free)
            state.PauseTiming();
        auto tree = std::make_unique<Value>(Parse(text));
        benchmark::DoNotOptimize(tree.get());
        if (timed == Timed::free)
            state.ResumeTiming();
        else if (timed == Timed::parse)
            state.PauseTiming();
        tree.reset();
        benchmark::ClobberMemory();
        if (timed == Timed::parse)
            state.ResumeTiming();
    }
    count_bytes(state, text.size());
}

void ours_parse(benchmark::State& state) { parse_case<ours>(state, Timed::parse); }
void ours_free(benchmark::State& state) { parse_case<ours>(state, Timed::free); }
void ours_parse_and_free(benchmark::State& state) { parse_case<ours>(state, Timed::both); }
void nlohmann_parse(benchmark::State& state) { parse_case<theirs>(state, Timed::parse); }
void nlohmann_free(benchmark::State& state) { parse_case<theirs>(state, Timed::free); }
void nlohmann_parse_and_free(benchmark::State& state) { parse_case<theirs>(state, Timed::both); }

void ours_parse_pretty(benchmark::State& state)
{
    auto text = hv::json::write_pretty(document(state).tree);
    for (auto _ : state) {
        auto tree = std::make_unique<Value>(ours(text));
        benchmark::DoNotOptimize(tree.get());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    count_bytes(state, text.size());
}

void ours_parse_stream(benchmark::State& state)
{
    auto const& text = document(state).compact;
    for (auto _ : state) {
        std::istringstream in(text);
        auto tree = std::make_unique<Value>(std::move(hv::json::parse_stream(in)).value());
        benchmark::DoNotOptimize(tree.get());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    count_bytes(state, text.size());
}

template<class Write>
void write_case(benchmark::State& state, Write write)
{
    auto const& tree = document(state).tree;
    std::size_t size = write(tree).size();
    for (auto _ : state) {
        auto text = write(tree);
        benchmark::DoNotOptimize(text.data());
    }
    count_bytes(state, size);
}

void ours_write_compact(benchmark::State& state)
{
    write_case(state, [](Value const& v) { return hv::json::write_compact(v); });
}

void nlohmann_dump(benchmark::State& state)
{
    write_case(state, [](Value const& v) { return v.dump(); });
}

void ours_write_pretty(benchmark::State& state)
{
    write_case(state, [](Value const& v) { return hv::json::write_pretty(v); });
}

void nlohmann_dump_pretty(benchmark::State& state)
{
    write_case(state, [](Value const& v) { return v.dump(2); });
}

// The rows written member by member, as the export writes a table's rows
// from its statement: keys quoted once per table, values one by one.
std::string write_rows_indented(Value const& document)
{
    hv::json::Writer w(hv::json::Writer::Layout::indented);
    w.reserve(hv::json::estimated_size(document, true));
    w.begin_object();
    for (auto const& [key, member] : document.items()) {
        w.key(key);
        if (!member.is_array()) {
            w.value(member);
            continue;
        }
        w.begin_array();
        std::vector<std::string> quoted;
        for (auto const& row : member) {
            if (quoted.empty()) {
                for (auto const& [column, ignored] : row.items())
                    hv::json::append_string(quoted.emplace_back(), column);
            }
            w.begin_object();
            std::size_t i = 0;
            for (auto const& [column, value] : row.items()) {
                w.quoted_key(quoted[i++]);
                switch (value.type()) {
                case Value::value_t::string:
                    w.string(value.get_ref<std::string const&>());
                    break;
                case Value::value_t::number_float:
                    w.floating(value.get<double>());
                    break;
                case Value::value_t::number_integer:
                case Value::value_t::number_unsigned:
                    w.integer(value.get<std::int64_t>());
                    break;
                case Value::value_t::boolean:
                    w.integer(value.get<bool>() ? 1 : 0);
                    break;
                default:
                    w.null();
                    break;
                }
            }
            w.end_object();
        }
        w.end_array();
    }
    w.end_object();
    return w.take();
}

void ours_writer_indented(benchmark::State& state)
{
    write_case(state, write_rows_indented);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("rows")->Arg(1500)->Arg(15000)->Arg(60000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(ours_parse)->Apply(sizes);
BENCHMARK(nlohmann_parse)->Apply(sizes);
BENCHMARK(ours_free)->Apply(sizes);
BENCHMARK(nlohmann_free)->Apply(sizes);
BENCHMARK(ours_parse_and_free)->Apply(sizes);
BENCHMARK(nlohmann_parse_and_free)->Apply(sizes);
BENCHMARK(ours_parse_pretty)->Apply(sizes);
BENCHMARK(ours_parse_stream)->Apply(sizes);
BENCHMARK(ours_write_compact)->Apply(sizes);
BENCHMARK(nlohmann_dump)->Apply(sizes);
BENCHMARK(ours_write_pretty)->Apply(sizes);
BENCHMARK(ours_writer_indented)->Apply(sizes);
BENCHMARK(nlohmann_dump_pretty)->Apply(sizes);

BENCHMARK_MAIN();
