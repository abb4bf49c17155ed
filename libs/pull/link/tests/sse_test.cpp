/*
 * Feeds byte streams to SseReader and compares the events that come out and the bytes that stay
 * buffered. One table of framing cases drives two tests: the first feeds a stream whole, the
 * second cuts it in two at each position and then feeds it byte by byte, so a new row is checked
 * in all these ways. Other tests cover the frame size limit, after which a reader stays failed,
 * and the free functions parse_frame and find. The last group reads RawDelivery from JSON text and
 * from values built in code.
 */
#include "pull/link/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvane_pull::link;

// Turns an event into one line of text, so that the table can state its expectations as strings:
// batches 4 and 5 give "mail [4,5]". Whatever is not a Ping is taken for Mail, and std::get would
// throw on a further kind.
std::string describe(const SseEvent& event) {
    if (std::holds_alternative<Ping>(event)) return "ping";
    return "mail " + orvane_base::dump_compact(Json(std::get<Mail>(event).batches));
}

// Keeps the order of the events, so comparing two lists also checks the order in which frames were
// reported.
std::vector<std::string> describe(const std::vector<SseEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(describe(e));
    return out;
}

// One row of the table. The stream comes from literals, which end at their first zero byte, so a
// row with such a byte would need a string of explicit length.
struct FramingCase {
    const char* name;
    std::string stream;
    // Written as describe() writes them. A frame that gives nothing has no entry here, so an empty
    // list stands both for ignored frames and for unfinished ones; the bytes left over tell the
    // two apart.
    std::vector<std::string> events;
    std::string left;  // bytes still buffered afterwards
};

const std::string kMail = "event: mail\ndata: {\"batches\":[{\"id\":1}]}\n\n";

// In these rows a comment gives a ping only when no event or data line shares its frame; beside
// one, the frame is judged as mail or gives nothing. A CR after a line end is undecided until the
// next byte: LF completes the blank line, while in ":a\n\rb" the text goes on and the frame with
// it.
const std::vector<FramingCase>& framing_cases() {
    // Built on the first call and then shared. For the row with 600 levels, the data object is
    // level 1 and the batches array level 2, so 510 of the nested arrays fill levels 3 to 512 and
    // the next one reads as null.
    static const std::vector<FramingCase> cases = {
        {"bare comment", ":\n\n", {"ping"}, ""},
        {"comment with text", ": keep-alive\n\n", {"ping"}, ""},
        {"comments only", ":a\n\n:b\n\n:c\n\n", {"ping", "ping", "ping"}, ""},
        {"mail", kMail, {"mail [{\"id\":1}]"}, ""},
        {"two frames in order", kMail + ":\n\n", {"mail [{\"id\":1}]", "ping"}, ""},
        {"event name without blank", "event:mail\ndata:{\"batches\":[2]}\n\n", {"mail [2]"}, ""},
        {"event name padded", "event:  mail \t\ndata: {\"batches\":[3]}\n\n", {"mail [3]"}, ""},
        {"data keeps going after leading blanks",
         "event: mail\ndata:    {\"batches\":[]}  \n\n",
         {"mail []"},
         ""},
        // White space is Unicode white space, here U+00A0 and U+3000.
        {"unicode blanks",
         "event:\u00A0mail\u3000\ndata:\u00A0\u3000{\"batches\":[1]}\n\n",
         {"mail [1]"},
         ""},
        {"data split over two lines",
         "event: mail\ndata: {\ndata: \"batches\":[4,5]}\n\n",
         {"mail [4,5]"},
         ""},
        {"later event line wins",
         "event: other\nevent: mail\ndata: {\"batches\":[6]}\n\n",
         {"mail [6]"},
         ""},
        {"other fields ignored",
         "id: 7\nretry: 10\nevent: mail\ndata: {\"batches\":[7]}\n\n",
         {"mail [7]"},
         ""},
        {"empty batches", "event: mail\ndata: {\"batches\":[]}\n\n", {"mail []"}, ""},
        {"batches keep key order",
         "event: mail\ndata: {\"batches\":[{\"z\":1,\"a\":2}]}\n\n",
         {"mail [{\"z\":1,\"a\":2}]"},
         ""},
        // Lines ended with CR LF, and blank lines in either form.
        {"crlf mail", "event: mail\r\ndata: {\"batches\":[8]}\r\n\r\n", {"mail [8]"}, ""},
        {"crlf ping", ":\r\n\r\n", {"ping"}, ""},
        {"crlf then lf blank line", ":x\r\n\n", {"ping"}, ""},
        {"lf then crlf blank line", ":x\n\r\n", {"ping"}, ""},
        {"crlf frames back to back",
         ":\r\n\r\nevent: mail\r\ndata: {\"batches\":[9]}\r\n\r\n",
         {"ping", "mail [9]"},
         ""},
        // Frames that give nothing; the stream goes on after them.
        {"empty frame", "\n\n:\n\n", {"ping"}, ""},
        {"event line only", "event: mail\n\n", {}, ""},
        {"data without event", "data: {\"batches\":[1]}\n\n", {}, ""},
        {"data without event but a comment", ":c\ndata: {\"batches\":[1]}\n\n", {}, ""},
        {"unknown event", "event: notice\ndata: {\"batches\":[1]}\n\n", {}, ""},
        {"unknown event with a comment", "event: notice\n:c\ndata: {}\n\n", {}, ""},
        {"capital M", "event: Mail\ndata: {\"batches\":[1]}\n\n", {}, ""},
        {"field name in capitals", "EVENT: mail\nDATA: {\"batches\":[1]}\n\n", {}, ""},
        {"data not json", "event: mail\ndata: {batches}\n\n", {}, ""},
        {"data not an object", "event: mail\ndata: [1]\n\n", {}, ""},
        {"no batches", "event: mail\ndata: {\"other\":[]}\n\n", {}, ""},
        {"batches not an array", "event: mail\ndata: {\"batches\":{}}\n\n", {}, ""},
        {"blank data", "event: mail\ndata:\n\n", {}, ""},
        {"blank only in spaces is a line",
         "event: mail\n \ndata: {\"batches\":[1]}\n\n",
         {"mail [1]"},
         ""},
        {"lf cr then text is no blank line", ":a\n\rb\n\n", {"ping"}, ""},
        // Ill-formed UTF-8 is replaced, not refused.
        {"bad utf-8 in a comment", ":\xFF\xFE\n\n", {"ping"}, ""},
        {"bad utf-8 in data",
         "event: mail\ndata: {\"batches\":[\"a\xFFz\"]}\n\n",
         {"mail [\"a\xEF\xBF\xBDz\"]"},
         ""},
        // One batch that the reader cannot take as it stands costs the
        // others nothing: half of a surrogate pair reads as U+FFFD, a number
        // beyond a double and a value past 512 levels read as null.
        {"bad utf-8 in one batch of three",
         "event: mail\ndata: {\"batches\":[1,\"a\xFF\",3]}\n\n",
         {"mail [1,\"a\xEF\xBF\xBD\",3]"},
         ""},
        {"half a surrogate pair in one batch of three",
         "event: mail\ndata: {\"batches\":[1,{\"s\":\"\\ud83d!\"},3]}\n\n",
         {"mail [1,{\"s\":\"\xEF\xBF\xBD!\"},3]"},
         ""},
        {"a number beyond a double in one batch of three",
         "event: mail\ndata: {\"batches\":[1,{\"n\":-1e400},3]}\n\n",
         {"mail [1,{\"n\":null},3]"},
         ""},
        {"600 levels in one batch of three",
         "event: mail\ndata: {\"batches\":[1," + std::string(600, '[') + std::string(600, ']') +
             ",3]}\n\n",
         {"mail [1," + std::string(510, '[') + "null" + std::string(510, ']') + ",3]"},
         ""},
        // Unfinished frames wait in the buffer.
        {"unfinished", "event: mail\ndata: {", {}, "event: mail\ndata: {"},
        {"one line feed short", ":\n\n:x\n", {"ping"}, ":x\n"},
        {"crlf one byte short", ":x\r\n\r", {}, ":x\r\n\r"},
    };
    return cases;
}

TEST(SseReader, FramingTableInOneChunk) {
    for (const auto& c : framing_cases()) {
        // A new reader for each row, because buffered bytes and a failure carry over from one feed
        // to the next.
        SseReader reader;
        const auto fed = reader.feed(c.stream);
        EXPECT_FALSE(fed.failure) << c.name;
        EXPECT_EQ(describe(fed.events), c.events) << c.name;
        // Catches a reader that reports the right events but drops the start of the next frame or
        // keeps bytes it has already used.
        EXPECT_EQ(reader.buffered(), c.left) << c.name;
    }
}

// However the bytes are cut into reads, the events and what is left are the same.
TEST(SseReader, FramingTableSplitAtEveryByte) {
    for (const auto& c : framing_cases()) {
        // The cut runs up to and including the size, so either read may be empty. The three bytes
        // of ":\n\n" are cut at 0, 1, 2 and 3.
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SseReader reader;
            auto events = describe(reader.feed(std::string_view(c.stream).substr(0, cut)).events);
            // describe returns strings of its own, which the loop keeps alive; nothing in them
            // refers to the feed result, a temporary that may be gone when the body runs.
            for (auto& e : describe(reader.feed(std::string_view(c.stream).substr(cut)).events)) {
                events.push_back(e);
            }
            EXPECT_EQ(events, c.events) << c.name << " cut at " << cut;
            EXPECT_EQ(reader.buffered(), c.left) << c.name << " cut at " << cut;
        }
        // Puts a read boundary at every place at once, also between CR and LF and inside a
        // multi-byte character, where the loop above has just one boundary per run.
        SseReader trickle;
        std::vector<std::string> events;
        for (char byte : c.stream) {
            // The view covers a loop variable that changes on the next turn, so the test passes
            // only if the reader copies what it buffers.
            for (auto& e : describe(trickle.feed(std::string_view(&byte, 1)).events)) {
                events.push_back(e);
            }
        }
        EXPECT_EQ(events, c.events) << c.name << " byte by byte";
        EXPECT_EQ(trickle.buffered(), c.left) << c.name << " byte by byte";
    }
}

TEST(SseReader, EventComesWithTheChunkThatEndsTheFrame) {
    SseReader reader;
    // The first cut falls inside the word "data" and the second between the two line feeds, so
    // neither chunk may give an event yet.
    EXPECT_TRUE(reader.feed("event: mail\nda").events.empty());
    EXPECT_TRUE(reader.feed("ta: {\"batches\":[1]}\n").events.empty());
    EXPECT_EQ(describe(reader.feed("\n").events), std::vector<std::string>{"mail [1]"});
    EXPECT_EQ(reader.buffered(), "");

    EXPECT_TRUE(reader.feed(":\r\n\r").events.empty());
    // The LF completes the blank line begun in the chunk before, and the colon behind it already
    // belongs to the next frame, so it stays buffered.
    EXPECT_EQ(describe(reader.feed("\n:").events), std::vector<std::string>{"ping"});
    EXPECT_EQ(reader.buffered(), ":");
}

TEST(SseReader, FrameOverTheLimitEndsTheStream) {
    // The message names the limit the reader was built with, here 8 in each block.
    const std::string limit_text = "event stream frame exceeds the limit of 8 bytes";
    {
        // Exactly at the limit is fine, also while its blank line is half there.
        SseReader reader(8);
        // The frame is exactly 8 bytes, a colon and seven digits. Its line end and blank line do
        // not count: the buffer grows to 9 and then 10 bytes without a failure.
        auto fed = reader.feed(":2345678\n");
        EXPECT_FALSE(fed.failure);
        fed = reader.feed("\r");
        EXPECT_FALSE(fed.failure);
        fed = reader.feed("\n");
        EXPECT_FALSE(fed.failure);
        EXPECT_EQ(describe(fed.events), std::vector<std::string>{"ping"});
    }
    {
        // A complete frame over the limit: the frames before it still count.
        SseReader reader(8);
        // The middle frame has 9 bytes. The ping before it arrives in the same result as the
        // failure, so a caller has to take the events before acting on the failure. The ping after
        // it is never reported, and the buffer is emptied.
        const auto fed = reader.feed(":\n\n:23456789\n\n:\n\n");
        EXPECT_EQ(describe(fed.events), std::vector<std::string>{"ping"});
        EXPECT_EQ(fed.failure, limit_text);
        EXPECT_EQ(reader.buffered(), "");
    }
    {
        // An unfinished frame that outgrows the limit fails at once, and the
        // reader stays failed.
        SseReader reader(8);
        EXPECT_FALSE(reader.feed(":2345").failure);
        // 5 and 4 bytes make 9, and no line end has come yet. Waiting for the end of the frame
        // would let the buffer grow without bound.
        auto fed = reader.feed("6789");
        EXPECT_EQ(fed.failure, limit_text);
        // In a reader that had not failed, these bytes would end one frame and bring another. Here
        // they give no event, and the same failure is reported again.
        fed = reader.feed("\n\n:\n\n");
        EXPECT_TRUE(fed.events.empty());
        EXPECT_EQ(fed.failure, limit_text);
    }
}

TEST(SseReader, TheLimitIsThePollBodyCap) {
    // A poll answer may carry a mail of this size, so a frame may too.
    static_assert(kMaxFrameBytes == orvane_transport::http::kMaxBodyBytes);
    // 268,435,456 bytes. The assertion above ties the two limits together, and this one pins their
    // value.
    EXPECT_EQ(kMaxFrameBytes, std::size_t{256} << 20);
    // A mail frame of 20 MiB, arriving in pieces as from the wire.
    const std::string text(std::size_t{20} << 20, 'x');
    const std::string frame = "event: mail\ndata: {\"batches\":[\"" + text + "\"]}\n\n";
    SseReader reader;
    std::vector<SseEvent> events;
    // Pieces of 64 KiB: the text alone fills 320 of them, and the few bytes around it need one
    // more, which substr cuts short at the end of the frame.
    for (std::size_t at = 0; at < frame.size(); at += 64 << 10) {
        auto fed = reader.feed(std::string_view(frame).substr(at, 64 << 10));
        ASSERT_FALSE(fed.failure) << at;
        for (auto& e : fed.events)
            events.push_back(std::move(e));
    }
    // Ends the test when the event is missing, as events[0] would then read past the end.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SseEvent(Mail{{Json(text)}}));
    EXPECT_EQ(reader.buffered(), "");
}

TEST(SseParseFrame, TextOfOneFrame) {
    // parse_frame takes a frame without its closing blank line; nullopt means that the frame gives
    // no event.
    EXPECT_EQ(parse_frame(":"), SseEvent(Ping{}));
    EXPECT_EQ(parse_frame(""), std::nullopt);
    EXPECT_EQ(parse_frame("event: mail\ndata: {\"batches\":[true]}"), SseEvent(Mail{{Json(true)}}));
    // Trailing carriage returns go, however many there are.
    EXPECT_EQ(parse_frame("event: mail\r\r\ndata: {\"batches\":[]}\r"), SseEvent(Mail{}));
}

TEST(SseFind, FirstOccurrence) {
    struct Case {
        std::string_view haystack, needle;
        std::optional<std::size_t> at;
    };
    // In the first row the needle stands at 3 and at 6, and 3 is wanted. In "aab" the attempt at 0
    // fails on its second letter, and the search must go on from 1, not 2. An empty needle is
    // found at 0.
    for (const auto& c : std::vector<Case>{{"abc\n\nd\n\n", "\n\n", 3},
                                           {"abc", "\n\n", std::nullopt},
                                           {"", "\n", std::nullopt},
                                           {"aab", "ab", 1},
                                           {"abc", "", 0}}) {
        EXPECT_EQ(find(c.haystack, c.needle), c.at) << c.haystack << " / " << c.needle;
    }
}

TEST(RawDelivery, JsonForms) {
    // The common result of the rows that must read alike: both key orders, the array form, an
    // extra key, and a repeated key inside headers.
    const RawDelivery full{42, "a@x.io", Json::parse(R"({"h":1})"), Json::parse(R"({"b":2})")};
    struct Case {
        const char* text;
        std::optional<RawDelivery> want;
    };
    // The id must be written as an unsigned integer: 2^64-1 is taken, while one more, -1, 1.0 and
    // "42" are refused. headers and body may hold any JSON value, null included, but their keys
    // must be present. An object may carry extra keys, whereas an array must have exactly four
    // elements in order.
    const std::vector<Case> cases = {
        {R"({"id":42,"email":"a@x.io","headers":{"h":1},"body":{"b":2}})", full},
        {R"({"body":{"b":2},"headers":{"h":1},"email":"a@x.io","id":42})", full},
        {R"([42,"a@x.io",{"h":1},{"b":2}])", full},
        {R"({"id":42,"email":"a@x.io","headers":{"h":1},"body":{"b":2},"extra":0})", full},
        {R"({"id":0,"email":"","headers":null,"body":null})", RawDelivery{0, "", nullptr, nullptr}},
        {R"({"id":18446744073709551615,"email":"a","headers":[],"body":"t"})",
         RawDelivery{18446744073709551615u, "a", Json::array(), "t"}},
        // Repeated keys inside headers or body keep the last; only the
        // delivery's own keys must be unique.
        {R"({"id":42,"email":"a@x.io","headers":{"h":0,"h":1},"body":{"b":2}})", full},
        {R"({"id":42,"id":43,"email":"a@x.io","headers":{},"body":{}})", std::nullopt},
        {R"({"id":42,"email":"a@x.io","email":"b@x.io","headers":{},"body":{}})", std::nullopt},
        {R"({"id":42,"email":"a@x.io","headers":{},"body":{},"body":{}})", std::nullopt},
        {R"({"id":42,"email":"a@x.io","headers":{}})", std::nullopt},
        {R"({"id":42,"email":"a@x.io","body":{}})", std::nullopt},
        {R"({"email":"a@x.io","headers":{},"body":{}})", std::nullopt},
        {R"({"id":42,"headers":{},"body":{}})", std::nullopt},
        {R"({"id":-1,"email":"a","headers":{},"body":{}})", std::nullopt},
        {R"({"id":1.0,"email":"a","headers":{},"body":{}})", std::nullopt},
        {R"({"id":18446744073709551616,"email":"a","headers":{},"body":{}})", std::nullopt},
        {R"({"id":"42","email":"a","headers":{},"body":{}})", std::nullopt},
        {R"({"id":42,"email":7,"headers":{},"body":{}})", std::nullopt},
        {R"({"id":42,"email":null,"headers":{},"body":{}})", std::nullopt},
        {R"([42,"a@x.io",{"h":1}])", std::nullopt},
        {R"([42,"a@x.io",{"h":1},{"b":2},5])", std::nullopt},
        {R"(["a@x.io",42,{},{}])", std::nullopt},
        {R"("a delivery")", std::nullopt},
        {R"(42)", std::nullopt},
        {R"({"id":42,)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Reads from text because a parsed object holds a key just once, and the rows with a
        // repeated id, email or body could then not be told from good ones.
        EXPECT_EQ(RawDelivery::from_json_text(c.text), c.want) << c.text;
    }
}

TEST(RawDelivery, ValuesBuiltInCodeAndHandle) {
    // An id written in code is a signed number. It is accepted as long as it is not negative: 42
    // reads, and -3 below does not.
    Json value = {{"id", 42}, {"email", "a@x.io"}, {"headers", Json::object()}, {"body", "x"}};
    const auto delivery = RawDelivery::from_json(value);
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->handle(), 42u);
    EXPECT_EQ(delivery->email, "a@x.io");
    value["id"] = -3;
    EXPECT_FALSE(RawDelivery::from_json(value));
}

}  // namespace
