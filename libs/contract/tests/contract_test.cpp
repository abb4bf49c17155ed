/*
 * Checks the tool list text and the ABI version constant. The first test parses the text, compares
 * the tools with a fixed list of names, then writes the parsed value out again in the expected
 * layout and demands byte equality, so a stray space, a different line break or a reordered key
 * fails it. The second test pins single parameters, found by the tool's position in the list. A
 * tool that is added, removed or moved therefore changes the name list, the counts and the indexes
 * used here.
 */
#include "contract/contract.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace {

using namespace orvane_contract;

TEST(ToolSpec, ShapeAndLayout) {
    const std::string_view text = tool_spec_json();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
    EXPECT_EQ(tool_spec_json().data(), text.data());  // the constant itself, every call

    // Duplicate keys are refused at parsing because a parsed object could no longer show that a
    // key had been written twice.
    auto parsed = orvane_base::parse_json(text, orvane_base::DuplicateKeys::refuse);
    ASSERT_TRUE(parsed) << parsed.error();
    // Order matters: entry i is compared with the i-th tool of the text, and the second test
    // relies on the same positions.
    const char* names[] = {"send_mail",           "manage_contacts", "contact_profile",
                           "set_contact_profile", "email_summary",   "set_email_summary",
                           "search_mail",         "board_status",    "board_task_list",
                           "board_task_show",     "board_heartbeat", "board_members",
                           "board_roles",         "orvane_address",  "role_calibrator"};
    // An assertion that ends the test here, since both loops below index 15 entries.
    ASSERT_EQ(parsed->size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        const auto& tool = (*parsed)[i];
        EXPECT_EQ(tool["name"], names[i]);
        std::vector<std::string> keys;
        for (const auto& [k, v] : tool.items())
            keys.push_back(k);
        // Compares the key order as well as the key set. This works because the parsed objects are
        // walked in the order of the text; sorted keys would put "description" first.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "parameters"}));
        EXPECT_EQ(tool["parameters"]["type"], "object");
    }
    // Re-laying the parsed value out by the documented rules gives the text back.
    std::string relaid = "[\n";
    for (size_t i = 0; i < 15; ++i) {
        const auto& tool = (*parsed)[i];
        const auto& params = tool["parameters"];
        // Strings go back through the JSON writer, so an escaped quote such as \"Fw:\" and a UTF-8
        // character must both come out exactly as they stand in the text.
        relaid += "  {\n    \"name\": " + orvane_base::dump_compact(tool["name"]) + ",\n";
        relaid += "    \"description\": " + orvane_base::dump_compact(tool["description"]) + ",\n";
        relaid += "    \"parameters\": {\n      \"type\": \"object\",\n      \"properties\": ";
        // A tool without parameters has its empty object on one line, as role_calibrator does,
        // instead of an opened and closed block.
        if (params["properties"].empty()) {
            relaid += "{},\n";
        } else {
            relaid += "{\n";
            size_t n = 0;
            for (const auto& [name, p] : params["properties"].items()) {
                // Each parameter takes one line, with a blank inside both braces. The name is
                // inserted unescaped, so it has to be one that needs no JSON escapes.
                relaid += "        \"" + name + "\": { ";
                size_t m = 0;
                for (const auto& [k, v] : p.items()) {
                    // The counter is 0 only for the first attribute, so the separator goes between
                    // attributes and not before the first.
                    if (m++) relaid += ", ";
                    std::string value = orvane_base::dump_compact(v);
                    // The compact writer would give {"type":"string"} without blanks. The fixed
                    // text also means that an array parameter passes only when its items are plain
                    // strings.
                    if (k == "items") value = "{ \"type\": \"string\" }";
                    if (k == "enum") {
                        // Rebuilt by hand because the text has a blank after each comma: ["check",
                        // "add"], where the compact writer gives ["check","add"].
                        value = "[";
                        for (size_t e = 0; e < v.size(); ++e) {
                            value += (e ? ", " : "") + orvane_base::dump_compact(v[e]);
                        }
                        value += "]";
                    }
                    relaid += "\"" + k + "\": " + value;
                }
                relaid += " }";
                // The count is raised before the comparison: with six properties the sixth gives 6
                // < 6, which is false, so the last line ends without a comma.
                relaid += (++n < params["properties"].size()) ? ",\n" : "\n";
            }
            relaid += "      },\n";
        }
        relaid += "      \"required\": [";
        for (size_t r = 0; r < params["required"].size(); ++r) {
            relaid += (r ? ", " : "") + orvane_base::dump_compact(params["required"][r]);
        }
        relaid += "]\n    }\n  }";
        // Index 14 is the last of the 15 tools and takes no comma.
        relaid += i < 14 ? ",\n" : "\n";
    }
    relaid += "]\n";
    EXPECT_EQ(relaid, text);
}

TEST(ToolSpec, ParametersFromTheTables) {
    auto parsed = *orvane_base::parse_json(tool_spec_json());
    // Index 6 is search_mail in the name list of the test above; likewise 0 is send_mail, 9
    // board_task_show, 13 orvane_address and 14 role_calibrator.
    const auto& search = parsed[6]["parameters"];
    // The raw string needs its own delimiter x here: the expected text contains a closing
    // parenthesis followed by a quote, after "default 20", which would end a plain raw string
    // early.
    EXPECT_EQ(orvane_base::dump_compact(search["properties"]["limit"]),
              R"x({"type":"integer","description":"Max results 1-50 (default 20)"})x");
    EXPECT_EQ(
        orvane_base::dump_compact(search["properties"]["scope"]),
        R"({"type":"string","enum":["all","inbound","outbound"],"default":"all","description":"Mailbox scope"})");
    EXPECT_EQ(
        orvane_base::dump_compact(parsed[0]["parameters"]["properties"]["attachments"]),
        R"({"type":"array","items":{"type":"string"},"description":"Local file paths to attach"})");
    EXPECT_EQ(orvane_base::dump_compact(parsed[0]["parameters"]["required"]),
              R"(["to","subject","body"])");
    EXPECT_EQ(orvane_base::dump_compact(parsed[13]["parameters"]["required"]),
              R"(["action","email"])");
    EXPECT_EQ(orvane_base::dump_compact(parsed[9]["parameters"]["required"]),
              R"(["task_id","board"])");
    EXPECT_EQ(orvane_base::dump_compact(parsed[14]["parameters"]),
              R"({"type":"object","properties":{},"required":[]})");
    // Non-ASCII stands as UTF-8, not as escapes.
    EXPECT_NE(tool_spec_json().find("— at least one is required"), std::string_view::npos);
    EXPECT_NE(tool_spec_json().find("(addr-…)"), std::string_view::npos);
    // Looks for a backslash followed by "u", so one escaped character anywhere in the text fails
    // the test.
    EXPECT_EQ(tool_spec_json().find("\\u"), std::string_view::npos);
}

TEST(AbiVersion, Constant) {
    EXPECT_EQ(abi_version().major, 1);
    EXPECT_EQ(abi_version().minor, 19);
}

}  // namespace
