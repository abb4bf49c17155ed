/*
 * Checks the thread functions against literal payloads and small summary files. The id table needs
 * no disk; the Summary tests first put files below a temporary root, then pass that root as the
 * mail directory. Successful preloads are compared as compact JSON text, so key order counts as
 * well as values.
 */
#include "preprocess/thread.hpp"

#include "fixture.hpp"

namespace {

using namespace orvane_preprocess::thread;
using orvane_base::Json;

TEST(Thread, ThreadIdTable) {
    // Only the first array element is considered: [5, "<b@d>"] does not move on to "<b@d>" but
    // falls back to "m".
    const std::pair<Json, std::string> cases[] = {
        {{{"references", " <r1@d>  <r2@d> "}, {"message_id", "m"}}, "<r1@d>"},
        {{{"references", Json::array({" <a@d> ", "<b@d>"})}}, "<a@d>"},
        {{{"references", Json::array()}, {"message_id", " <m@d> "}}, "<m@d>"},
        {{{"references", Json::array({5, "<b@d>"})}, {"message_id", "m"}}, "m"},
        {{{"references", "   "}, {"message_id", "m"}}, "m"},
        {{{"references", 3}, {"message_id", 4}}, ""},
        {Json("x"), ""},
    };
    for (const auto& [payload, id] : cases)
        EXPECT_EQ(thread_id(payload), id) << payload.dump();
}

class Summary : public orvane_preprocess_test::TempDir {};

TEST_F(Summary, ReadSummaryTable) {
    // The id "<abc@dom>" is looked up here: brackets dropped, "@" turned into "_", and the first
    // two characters naming the subdirectory.
    put("threads/ab/abc_dom.json", R"({"summary":"  the gist \n"})");
    put("threads/bl/blank.json", R"({"summary":"   "})");
    put("threads/no/notjson.json", "{summary");
    put("threads/nu/num.json", R"({"summary":5})");
    put("threads/ar/arr.json", R"(["summary"])");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<abc@dom>", "the gist"}, {"blank", std::nullopt}, {"notjson", std::nullopt},
        {"num", std::nullopt},     {"arr", std::nullopt},   {"missing", std::nullopt},
        {"   ", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [id, summary] : cases)
        EXPECT_EQ(read_summary(root, id), summary) << id;
}

TEST_F(Summary, PreloadSetsOrReplacesInPlace) {
    put("threads/ro/root_d.json", R"({"summary":"S"})");
    Json fresh = {{"references", "<root@d> <x@d>"}, {"message_id", "m"}};
    EXPECT_TRUE(preload(fresh, root));
    EXPECT_EQ(orvane_base::dump_compact(fresh),
              R"({"references":"<root@d> <x@d>","message_id":"m","thread_summary":"S"})");

    // "thread_summary" stands first so that the dump shows an overwrite keeping the key's
    // position.
    Json existing = {{"thread_summary", "old"}, {"message_id", "<root@d>"}};
    EXPECT_TRUE(preload(existing, root));
    EXPECT_EQ(orvane_base::dump_compact(existing),
              R"({"thread_summary":"S","message_id":"<root@d>"})");

    // No summary is found for this id, so the old value must survive.
    Json other = {{"message_id", "blank"}, {"thread_summary", "kept"}};
    EXPECT_FALSE(preload(other, root));
    EXPECT_EQ(other["thread_summary"], "kept");
    Json not_object = Json::array({"<root@d>"});
    EXPECT_FALSE(preload(not_object, root));
}

}  // namespace
