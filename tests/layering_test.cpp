// The folders of src/ form layers: a folder includes only the folders its row
// below allows, and the rows themselves never allow a cycle. The order of the
// rows is the order the README's layout shows.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace dovoz::testing;

namespace {

struct Layer {
    std::string folder;
    std::vector<std::string> may_include;
};

// Lowest first. A folder always includes its own files.
std::vector<Layer> const& layers()
{
    static std::vector<Layer> const table {
        { "platform", {} },
        { "schema", { "platform" } },
        { "pii", { "platform" } },
        { "vault", { "platform" } },
        { "models", { "platform" } },
        { "auth", { "platform", "vault" } },
        { "ollama", { "models", "platform" } },
        { "store", { "auth", "ollama", "pii", "platform" } },
        { "providers", { "ollama", "platform", "vault" } },
        { "agent", { "pii", "platform" } },
        { "engine", { "agent", "models", "platform", "schema", "store" } },
        { "downloader", { "models", "platform", "vault" } },
        { "updater", { "downloader", "models", "platform", "store" } },
        { "pipeline", { "agent", "engine", "models", "ollama", "pii", "platform", "providers", "schema", "store" } },
        { "app",
            { "agent", "auth", "downloader", "engine", "models", "ollama", "pii", "pipeline", "platform", "providers",
                "schema", "store", "updater", "vault" } },
    };
    return table;
}

struct Violation {
    std::string file; // Below the root, "engine/x.cpp".
    int line { 0 };
    std::string text;
};

std::string describe(Violation const& violation)
{
    return "src/" + violation.file + ":" + std::to_string(violation.line) + ": " + violation.text;
}

// Every quoted include under root whose folder edge the table does not allow.
// The first path segment below root is a file's folder, and the first segment
// of an include is the folder it reaches; an include without a "/" stays in
// its own folder.
std::vector<Violation> wrong_way_includes(std::filesystem::path const& root, std::vector<Layer> const& table)
{
    std::map<std::string, std::set<std::string>> allowed;
    for (auto const& layer : table)
        allowed[layer.folder] = { layer.may_include.begin(), layer.may_include.end() };

    static std::regex const include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Violation> found;
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root)) {
        auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    for (auto const& path : files) {
        auto relative = std::filesystem::relative(path, root);
        auto folder = relative.begin()->string();
        if (relative.begin() == std::prev(relative.end()))
            folder.clear(); // A file directly under the root has no folder.
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include_line))
                continue;
            auto target = match[1].str();
            auto slash = target.find('/');
            if (slash == std::string::npos)
                continue;
            auto reached = target.substr(0, slash);
            if (reached == folder)
                continue;
            auto row = allowed.find(folder);
            if (row == allowed.end()) {
                found.push_back({ relative.generic_string(), number,
                    "folder '" + folder + "' has no row in the layer table (includes \"" + target + "\")" });
            } else if (!row->second.contains(reached)) {
                found.push_back({ relative.generic_string(), number,
                    folder + " may not include \"" + target + "\" (" + reached + " is not below " + folder + ")" });
            }
        }
    }
    return found;
}

// A folder that some row allows and that can reach itself again.
std::optional<std::string> first_cycle(std::vector<Layer> const& table)
{
    std::map<std::string, std::vector<std::string>> edges;
    for (auto const& layer : table)
        edges[layer.folder] = layer.may_include;
    std::map<std::string, int> state; // 1 while on the path, 2 when done.
    std::function<bool(std::string const&)> reaches_back = [&](std::string const& folder) {
        if (state[folder] == 1)
            return true;
        if (state[folder] == 2)
            return false;
        state[folder] = 1;
        for (auto const& next : edges[folder]) {
            if (reaches_back(next))
                return true;
        }
        state[folder] = 2;
        return false;
    };
    for (auto const& layer : table) {
        if (reaches_back(layer.folder))
            return layer.folder;
    }
    return std::nullopt;
}

} // namespace

TEST(Layering, every_include_under_src_follows_the_layer_table)
{
    auto violations = wrong_way_includes(std::filesystem::path(DOVOZ_SOURCE_DIR) / "src", layers());
    for (auto const& violation : violations)
        ADD_FAILURE() << describe(violation);
    EXPECT_TRUE(violations.empty());
}

TEST(Layering, the_layer_table_allows_no_cycle_and_each_row_only_reaches_lower_rows)
{
    EXPECT_EQ(first_cycle(layers()), std::nullopt);
    // Rows are listed lowest first, so an allowed folder always stands above.
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < layers().size(); ++i)
        position[layers()[i].folder] = i;
    for (auto const& layer : layers()) {
        for (auto const& lower : layer.may_include) {
            ASSERT_TRUE(position.contains(lower)) << layer.folder << " names " << lower << ", which has no row";
            EXPECT_LT(position[lower], position[layer.folder]) << layer.folder << " -> " << lower;
        }
    }
    auto with_back_edge = layers();
    with_back_edge.front().may_include.push_back("app");
    EXPECT_EQ(first_cycle(with_back_edge), "platform");
}

TEST(Layering, a_wrong_way_include_is_reported_with_its_file_and_line)
{
    TempDir dir;
    auto root = dir.path() / "src";
    write_file(root / "platform" / "base.h", "#pragma once\n");
    write_file(root / "pipeline" / "turn.h", "#pragma once\n#include \"engine/slot.h\"\n");
    write_file(root / "engine" / "slot.h", "#pragma once\n#include \"platform/base.h\"\n#include \"slot_parts.h\"\n");
    write_file(root / "engine" / "slot.cpp",
        "#include \"engine/slot.h\"\n"
        "\n"
        "#include <vector>\n"
        "  #  include \"pipeline/turn.h\"\n");
    write_file(root / "gadgets" / "thing.cpp", "#include \"platform/base.h\"\n");
    write_file(root / "engine" / "notes.txt", "#include \"app/commands.h\"\n");

    auto violations = wrong_way_includes(root, layers());
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(describe(violations[0]),
        "src/engine/slot.cpp:4: engine may not include \"pipeline/turn.h\" (pipeline is not below engine)");
    EXPECT_EQ(describe(violations[1]),
        "src/gadgets/thing.cpp:1: folder 'gadgets' has no row in the layer table (includes \"platform/base.h\")");
}
