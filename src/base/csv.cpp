// How the CSV exports write their cells, and how a CSV text is read.
#include "base/csv.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace hv {

// The characters a spreadsheet takes for the start of a formula.
static bool starts_a_formula(std::string_view text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(std::string_view text)
{
    std::string cell = starts_a_formula(text) ? "'" : "";
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string plain_number_text(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return "0";
    // The shortest fixed form of any double fits: at most 309 digits before
    // the point, or 323 zeros and 17 digits after it.
    char buffer[400];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Reads one record from `pos`, which it leaves where the next one begins.
class RecordReader {
public:
    explicit RecordReader(std::string_view text)
        : m_text(text)
    {
    }

    bool done() const { return m_pos >= m_text.size(); }

    CsvRecord next()
    {
        CsvRecord record;
        record.line = m_line;
        auto const begin = m_pos;
        auto const begin_line = m_line;
        bool quoted = false;
        for (;;) {
            auto stop = std::min(m_text.find_first_of(",\n", m_pos), m_text.size());
            auto cell = trim(m_text.substr(m_pos, stop - m_pos));
            if (cell.starts_with('"')) {
                quoted = true;
                auto value = quoted_cell(std::size_t(cell.data() - m_text.data()) + 1);
                if (!value)
                    return unquoted_line(begin, begin_line);
                stop = std::min(m_text.find_first_of(",\n", m_pos), m_text.size());
                // Anything between the closing quote and the comma stays.
                *value += m_text.substr(m_pos, stop - m_pos);
                record.cells.emplace_back(trim(*value));
            } else {
                record.cells.emplace_back(cell);
            }
            m_pos = stop + 1;
            if (stop >= m_text.size() || m_text[stop] == '\n') {
                ++m_line;
                break;
            }
        }
        record.blank = !quoted && record.cells.size() == 1 && record.cells.front().empty();
        return record;
    }

private:
    // The data of a quoted cell whose text starts at `from`, with `m_pos`
    // put after its closing quote; none when it never closes.
    std::optional<std::string> quoted_cell(std::size_t from)
    {
        std::string value;
        for (;;) {
            auto quote = m_text.find('"', from);
            if (quote == std::string_view::npos)
                return std::nullopt;
            auto piece = m_text.substr(from, quote - from);
            m_line += std::size_t(std::count(piece.begin(), piece.end(), '\n'));
            value += piece;
            if (quote + 1 < m_text.size() && m_text[quote + 1] == '"') {
                value += '"';
                from = quote + 2;
                continue;
            }
            m_pos = quote + 1;
            return value;
        }
    }

    // The first line of a record whose quote never closes, cut at every
    // comma as though it held no quotes.
    CsvRecord unquoted_line(std::size_t begin, std::size_t line)
    {
        auto end = std::min(m_text.find('\n', begin), m_text.size());
        CsvRecord record;
        record.line = line;
        record.unclosed_quote = true;
        for (auto rest = m_text.substr(begin, end - begin);;) {
            auto comma = rest.find(',');
            record.cells.emplace_back(trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        m_pos = end + 1;
        m_line = line + 1;
        return record;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
};

} // namespace

std::vector<CsvRecord> read_csv(std::string_view text)
{
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    std::vector<CsvRecord> records;
    RecordReader reader(text);
    while (!reader.done())
        records.push_back(reader.next());
    return records;
}

} // namespace hv
