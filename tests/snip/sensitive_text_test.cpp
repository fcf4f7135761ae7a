#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "snip/sensitive_text.hpp"

namespace vexlo::snip {
namespace {

// Word n of a line sits at x = 100 n, 80 wide; line m at y = 40 m, 20 high (word 2 a little taller).
OcrLine line_of(std::initializer_list<const char*> texts, int line = 0) {
    OcrLine out;
    double x = 0;
    for (const char* t : texts) {
        out.words.push_back(OcrWord{t, x, 40.0 * line, 80, out.words.size() == 2 ? 24.0 : 20.0});
        out.text += (out.text.empty() ? "" : " ") + std::string(t);
        x += 100;
    }
    return out;
}

struct Tag {
    const char* kind;
    int first, last; // words covered
};

TEST(SensitiveText, TagsOneLineAsTheRulesSay) {
    const struct {
        const char* name;
        std::initializer_list<const char*> words;
        std::vector<Tag> expected;
    } cases[] = {
        {"email with a full stop after it", {"Write", "to", "ann.lee+x@example.co.uk."}, {{"email", 2, 2}}},
        {"email in quotes and brackets", {"<\"neil@mail.example.org\">,"}, {{"email", 0, 0}}},
        {"email with Unicode letters", {"josé@exämple.org"}, {{"email", 0, 0}}},
        {"no dot after the @", {"ann@example"}, {}},
        {"dot right after the @", {"ann@.example.com"}, {}},
        {"empty local part", {"@example.com"}, {}},
        {"two @", {"a@b@example.com"}, {}},
        {"ip with leading zeros", {"192.168.001.001"}, {{"ip", 0, 0}}},
        {"ip part above 255", {"256.1.1.1"}, {}},
        {"ip with a colon after it", {"host", "10.0.0.1:"}, {{"ip", 1, 1}}},
        {"short IPv6 with ::", {"fe80::1"}, {{"ip", 0, 0}}},
        {"full IPv6", {"2001:db8:85a3:0:0:8a2e:370:7334"}, {{"ip", 0, 0}}},
        {"time of day", {"12:34:56"}, {}},
        {"12-byte token with a prefix", {"ghp_a1B2c3D4"}, {{"key", 0, 0}}},
        {"11-byte token with a prefix", {"ghp_a1B2c3D"}, {}},
        {"prefix with a stray character", {"sk-abc.def.ghij"}, {}},
        {"19 letters and digits", {"a1b2c3d4e5f6g7h8i9j"}, {}},
        {"20 letters and digits", {"a1b2c3d4e5f6g7h8i9j0"}, {{"key", 0, 0}}},
        {"20 letters alone", {"abcdefghijklmnopqrst"}, {}},
        {"card in four words", {"Card", "4111", "1111", "1111", "1111", "exp"}, {{"card", 1, 4}}},
        {"card with dashes", {"4111-1111-1111-1111"}, {{"card", 0, 0}}},
        {"Luhn failure, too long for a phone", {"4111", "1111", "1111", "1112"}, {}},
        {"card digits behind a plus", {"+4111111111111111"}, {}},
        {"phone with country code", {"+1", "(555)", "123-4567"}, {{"phone", 0, 2}}},
        {"phone in four words", {"Call", "+1", "555", "123", "4567", "today"}, {{"phone", 1, 4}}},
        {"phone with a dash", {"555-1234"}, {{"phone", 0, 0}}},
        {"seven digits alone", {"5551234"}, {}},
        {"ten digits alone", {"5551234567"}, {{"phone", 0, 0}}},
        {"phone in spaced groups", {"call", "030", "1234", "5678"}, {{"phone", 1, 3}}},
        {"day-month-year date", {"12/05/2023"}, {}},
        {"year-month-day date", {"2023-05-12"}, {}},
        {"dotted date", {"1.5.23"}, {}},
        {"versions", {"Version", "3.11.4", "or", "v2.40.1"}, {}},
        {"run stops before an address", {"12", "192.168.1.1"}, {{"ip", 1, 1}}},
        {"several kinds in one line",
         {"Mail", "a.b@c.io", "or", "call", "555-1234", "key", "AKIAIOSFODNN7EXAMPLE"},
         {{"email", 1, 1}, {"phone", 4, 4}, {"key", 6, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OcrLine line = line_of(c.words);
        const auto found = tag_sensitive(std::span(&line, 1));
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Tag& t = c.expected[i];
            EXPECT_EQ(kind_name(found[i].kind), t.kind);
            EXPECT_EQ(found[i].x, 100.0 * t.first);
            EXPECT_EQ(found[i].w, 100.0 * (t.last - t.first) + 80);
            EXPECT_EQ(found[i].y, 0);
            EXPECT_EQ(found[i].h, t.first <= 2 && 2 <= t.last ? 24 : 20);
        }
    }
}

TEST(SensitiveText, AddressCutIntoWordsIsTaggedOverAllOfItsWords) {
    // Words 20 high; a gap of 6 is inside one token, a gap of 14 is a space.
    struct Piece {
        const char* text;
        double x, w;
    };
    const struct {
        const char* name;
        std::vector<Piece> words;
        std::vector<Tag> expected;
    } cases[] = {
        {"cut after its dots",
         {{"Author:", 0, 70}, {"<ann.", 84, 50}, {"lee@example.", 140, 120}, {"com>", 266, 40}},
         {{"email", 1, 3}}},
        {"cut at the @", {{"ann", 0, 30}, {"@example.org", 36, 120}, {"now", 170, 30}}, {{"email", 0, 1}}},
        {"a space's gap is not one token",
         {{"ann.", 0, 40}, {"lee@example.", 54, 120}, {"com", 188, 30}},
         {}},
        {"words without a dot or @ at the seam",
         {{"ann", 0, 30}, {"lee@example", 36, 110}, {"com", 152, 30}},
         {}},
        {"local part cut after its dot, at a space's gap",
         {{"maria.", 0, 42}, {"lopez@example.com", 57, 115}},
         {{"email", 0, 1}}},
        {"local part cut after _ and -, however wide the gaps",
         {{"Contact:", 0, 70}, {"<ann_", 90, 40}, {"lee-", 160, 30}, {"x@example.org>", 230, 120}},
         {{"email", 1, 3}}},
        {"domain cut before its dots",
         {{"lee@example", 0, 110}, {".co", 140, 30}, {".uk", 190, 30}},
         {{"email", 0, 2}}},
        {"a tagged address takes only words that continue it",
         {{"Ann,", 0, 40},
          {"or", 50, 20},
          {"lee@example.com", 84, 150},
          {"now.", 248, 40},
          {"10.0.0.1", 298, 80}},
         {{"email", 2, 2}, {"ip", 4, 4}}},
        {"a neighbour at a word space stays out, however narrow the space",
         {{"Ann", 0, 30}, {"Lee", 40, 30}, {"<ann.lee@example.com>", 78, 200}},
         {{"email", 2, 2}}},
        {"an IPv6 address the engine spaced at its colons",
         {{"via", 0, 30}, {"2001:", 44, 50}, {"db8:", 102, 40}, {":ff00:42", 150, 80}, {"up", 244, 20}},
         {{"ip", 1, 3}}},
        {"an IPv4 address spaced at its dots", {{"10.0.", 0, 50}, {"0.1", 58, 30}}, {{"ip", 0, 1}}},
        {"a token the engine cut in two, then a word",
         {{"ghp_A1b2C3d4E5f6G7h8I9j", 0, 230}, {"0K1l2M3n4O5p6Q7r8", 232, 170}, {"set", 416, 30}},
         {{"key", 0, 1}}},
        {"a key prefix cut from its tail",
         {{"id", 0, 20}, {"AKIAIOSFODN", 34, 110}, {"N7EXAMPLE", 146, 90}, {"done", 250, 40}},
         {{"key", 1, 2}}},
        {"a plain word after a key stays out",
         {{"key", 0, 30}, {"AKIAIOSFODNN7EXAMPLE", 44, 200}, {"is", 258, 20}},
         {{"key", 1, 1}}},
        {"but not one with characters no address holds",
         {{"Mail:", 0, 50}, {"doe@x.org", 56, 90}, {"(now)", 150, 50}},
         {{"email", 1, 1}}},
        {"a number that ends a sentence before an address stays a number",
         {{"555-1234.", 0, 80}, {"lee@example.com", 94, 150}},
         {{"phone", 0, 0}, {"email", 1, 1}}},
        {"in reading order with the words' own tags",
         {{"555-1234", 0, 80},
          {"bob.", 94, 40},
          {"stone@x.", 140, 80},
          {"org", 226, 30},
          {"fe80::1", 270, 70}},
         {{"phone", 0, 0}, {"email", 1, 3}, {"ip", 4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OcrLine line;
        for (const Piece& p : c.words)
            line.words.push_back(OcrWord{p.text, p.x, 0, p.w, 20});
        const auto found = tag_sensitive(std::span(&line, 1));
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Tag& t = c.expected[i];
            const Piece &first = c.words[std::size_t(t.first)], &last = c.words[std::size_t(t.last)];
            EXPECT_EQ(kind_name(found[i].kind), t.kind);
            EXPECT_EQ(found[i].x, first.x);
            EXPECT_EQ(found[i].w, last.x + last.w - first.x);
        }
    }
}

TEST(SensitiveText, LinesAreCutAtColumnGaps) {
    // Two terminals side by side: the engine reads each row across both.
    OcrLine row{"mail j_doe@x.org now ann@y.io ok", {}};
    const struct {
        const char* text;
        double x, w;
    } words[] = {
        {"mail", 0, 40}, {"j_doe@x.org", 54, 110}, {"now", 178, 30}, {"ann@y.io", 420, 80}, {"ok", 514, 20}};
    for (const auto& w : words)
        row.words.push_back(OcrWord{w.text, w.x, 0, w.w, 20});
    const auto lines = split_at_column_gaps({row, line_of({"one", "line"}, 1)});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "mail j_doe@x.org now");
    EXPECT_EQ(lines[1].text, "ann@y.io ok");
    EXPECT_EQ(lines[1].words.front().x, 420);
    EXPECT_EQ(lines[2].text, "one line");
}

TEST(SensitiveText, FoundComeLineByLineAndSerialise) {
    OcrResult result;
    result.lines = {line_of({"ip", "10.1.2.3"}, 0), line_of({"nothing", "here"}, 1),
                    line_of({"me@x.org"}, 2)};
    result.found = tag_sensitive(result.lines);
    const auto json = to_json(result);
    EXPECT_EQ(json["found"], nlohmann::json::parse(R"([{"kind":"ip","x":100.0,"y":0.0,"w":80.0,"h":20.0},
                                                      {"kind":"email","x":0.0,"y":80.0,"w":80.0,"h":20.0}])"));
    EXPECT_EQ(json["lines"][1], nlohmann::json::parse(R"({"text":"nothing here","words":[
        {"text":"nothing","x":0.0,"y":40.0,"w":80.0,"h":20.0},{"text":"here","x":100.0,"y":40.0,"w":80.0,"h":20.0}]})"));
}

} // namespace
} // namespace vexlo::snip
