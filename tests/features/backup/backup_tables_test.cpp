// The lists of backed-up tables against the schema itself: the document's
// tables, and the orders in which a full import empties and refills them.
#include "features/backup/backup.h"
#include "features/backup/backup_document.h"

#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace fixtures = hv::fixtures;

namespace {

// The tables that no document carries: the cashbook, capture sessions, lab
// completions and what the messaging webhook records. A backup restores
// everything else.
std::set<std::string> const uncarried {
    "cashbook_entries",
    "material_lab_completions",
    "note_capture_sessions",
    "whatsapp_group_participant_events",
    "whatsapp_group_settings_events",
    "whatsapp_webhook_deliveries",
};

struct Schema {
    std::set<std::string> tables;
    std::map<std::string, std::set<std::string>> parents; // each table's foreign-key targets
};

Schema read_schema(hv::db::Connection& conn)
{
    Schema schema;
    auto tables = conn.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    EXPECT_TRUE(tables.ok()) << tables.error();
    for (auto const& row : tables.value()) {
        auto name = row.text(0);
        schema.tables.insert(name);
        auto keys = conn.query("SELECT \"table\" FROM pragma_foreign_key_list(?1)", { name });
        EXPECT_TRUE(keys.ok()) << keys.error();
        for (auto const& key : keys.value()) {
            if (key.text(0) != name)
                schema.parents[name].insert(key.text(0));
        }
    }
    return schema;
}

std::set<std::string> as_set(std::span<std::string_view const> names)
{
    return { names.begin(), names.end() };
}

TEST(BackupTables, EveryListNamesEachCarriedTableOfTheSchemaOnce)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    auto const schema = read_schema(*conn);
    for (auto const& name : uncarried)
        EXPECT_TRUE(schema.tables.contains(name)) << "no such table: " << name;
    std::set<std::string> carried;
    std::set_difference(schema.tables.begin(), schema.tables.end(), uncarried.begin(), uncarried.end(),
        std::inserter(carried, carried.end()));

    std::vector<std::string_view> document;
    for (auto const& table : hv::backup_tables)
        document.push_back(table.table);
    struct Case {
        char const* list;
        std::span<std::string_view const> names;
    };
    Case const cases[] = {
        { "the document's tables", document },
        { "the delete order", hv::full_import_delete_order() },
        { "the insert order", hv::full_import_insert_order() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.names.size(), carried.size()) << "a table is named twice or left out";
        EXPECT_EQ(as_set(c.names), carried);
    }
}

// A table is emptied before every table it points to and filled after
// them, so that no foreign key fails halfway through an import.
TEST(BackupTables, TheImportOrdersFollowTheForeignKeys)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    auto const schema = read_schema(*conn);
    auto position = [](std::span<std::string_view const> order, std::string const& table) {
        return std::find(order.begin(), order.end(), table) - order.begin();
    };
    auto const deletes = hv::full_import_delete_order();
    auto const inserts = hv::full_import_insert_order();
    for (auto table : inserts) {
        auto parents = schema.parents.find(std::string(table));
        if (parents == schema.parents.end())
            continue;
        for (auto const& parent : parents->second) {
            if (uncarried.contains(parent))
                continue;
            SCOPED_TRACE(std::string(table) + " -> " + parent);
            EXPECT_LT(position(inserts, parent), position(inserts, std::string(table))) << "filled before its parent";
            EXPECT_LT(position(deletes, std::string(table)), position(deletes, parent)) << "emptied after its parent";
        }
    }
}

} // namespace
