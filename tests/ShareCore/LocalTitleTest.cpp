/*
 * Checks that a title hands back its texts unmixed after construction, copying, moving and each
 * setter, that a catalog written to disk and parsed again gives equal titles, and that copies
 * share storage until one is changed. texts() builds the expected values and read() collects what
 * the accessors return into the same type, so a single comparison covers the texts and parts
 * together. The flags and numbers lie outside that type and are compared through the title itself.
 */
#include "mirror/LocalTitle.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "mirror/LocalCatalog.h"

using namespace vusk;

namespace {

using Texts = LocalTitle::Texts;

// Leaves cat, host, parent, cover and raw at their defaults; a case that needs them assigns them
// afterwards.
Texts texts(std::string name, std::string lname, std::string url, std::string file,
            std::vector<LocalTitle::Part> parts = {}) {
    Texts x;
    x.name = std::move(name);
    x.lname = std::move(lname);
    x.url = std::move(url);
    x.file = std::move(file);
    x.parts = std::move(parts);
    return x;
}

// Every text of the title as read through its accessors.
Texts read(const LocalTitle& t) {
    Texts x;
    x.name = t.name();
    x.lname = t.lname();
    x.cat = t.cat();
    x.host = t.host();
    x.parent = t.parent();
    x.cover = t.cover();
    x.url = t.url();
    x.file = t.file();
    for (auto p : t.parts()) {
        // Copied into strings of its own, so the result stays valid after the title is changed or
        // destroyed.
        x.parts.push_back({std::string(p.url), std::string(p.file)});
    }
    x.raw = t.raw();
    return x;
}

} // namespace

TEST(LocalTitle, KeepsEveryTextApartWhateverItHolds) {
    std::vector<Texts> cases;
    cases.push_back(Texts{}); // nothing at all: raw "{}"
    cases.push_back(texts("one", "one", "http://h/1.po", "1.po"));
    cases.push_back(texts("One", "one", "http://h/1.po", "1.po"));
    // Half-empty parts show whether boundaries are kept: if a text's end were lost, {"u", ""} and
    // {"", "f"} could run together.
    cases.push_back(texts("", "x", "", "", {{"", ""}, {"u", ""}, {"", "f"}}));
    // Accented letters take two bytes in UTF-8, so a length counted in characters would cut these
    // texts short.
    auto full = texts("Été \"1\"", "été \"1\"", "http://h/%C3%A9.po", "é.po",
                      {{"http://h/a.po", "a.po"}, {"http://h/b.po", "b.po"}});
    full.cat = "G";
    full.host = "gs";
    full.parent = "Set";
    full.cover = "c.png";
    full.raw = R"({"name":"Été \"1\"","x":[1,{}]})";
    cases.push_back(full);
    auto empty = full;
    empty.raw = ""; // an empty raw is kept as empty, not as "{}"
    cases.push_back(empty);
    auto large = full;
    // 70000 is more than 65535, so a length or offset held in 16 bits would wrap, here to 4464.
    large.raw = "{\"d\":\"" + std::string(70000, 'a') + "\"}";
    large.cover = std::string(70000, 'c');
    cases.push_back(large);
    auto nul = full;
    // The explicit length 3 keeps the zero byte; read as a C string the name would end after "a".
    nul.name = std::string("a\0b", 3);
    nul.lname = nul.name;
    cases.push_back(nul);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& x = cases[i];
        LocalTitle t(x);
        // Set after construction, so that the setter checks below can show that rebuilding the
        // texts leaves the numbers alone.
        t.bytes = 7;
        t.featured = -3;
        EXPECT_EQ(read(t), x);
        EXPECT_EQ(t.texts(), x);
        EXPECT_EQ(t.parts().size(), x.parts.size());
        LocalTitle copy = t;
        EXPECT_EQ(copy, t);
        EXPECT_EQ(read(copy), x);
        // Assigned before copy is moved from, because copy's texts can't be relied on afterwards.
        LocalTitle assigned;
        assigned = copy;
        LocalTitle moved = std::move(copy);
        EXPECT_EQ(moved, t);
        EXPECT_EQ(assigned, t);
        EXPECT_EQ(read(assigned), x);
        // Each setter changes its own text and no other.
        using Set = std::function<void(LocalTitle&, Texts&)>;
        // The inner assignment changes the expected value and passes that same text to the setter,
        // so the two can't drift apart. The third entry makes lname equal to the name, whatever
        // the case holds.
        const Set setters[] = {
            [](LocalTitle& l, Texts& w) { l.setName(w.name = "N"); },
            [](LocalTitle& l, Texts& w) { l.setLname(w.lname = "n"); },
            [](LocalTitle& l, Texts& w) { l.setLname(w.lname = w.name); },
            [](LocalTitle& l, Texts& w) { l.setCat(w.cat = "D"); },
            [](LocalTitle& l, Texts& w) { l.setHost(w.host = "8"); },
            [](LocalTitle& l, Texts& w) { l.setParent(w.parent = "P"); },
            [](LocalTitle& l, Texts& w) { l.setCover(w.cover = ""); },
            [](LocalTitle& l, Texts& w) { l.setUrl(w.url = "u"); },
            [](LocalTitle& l, Texts& w) { l.setFile(w.file = "f.po"); },
            [](LocalTitle& l, Texts& w) {
                w.parts = {{"p", "q"}};
                l.setParts(w.parts);
            },
            [](LocalTitle& l, Texts& w) { l.setRaw(w.raw = "{\"a\":1}"); },
        };
        for (std::size_t s = 0; s < std::size(setters); ++s) {
            SCOPED_TRACE(s);
            // A fresh copy for every setter keeps their effects from adding up.
            LocalTitle changed = t;
            Texts want = x;
            setters[s](changed, want);
            EXPECT_EQ(read(changed), want);
            EXPECT_EQ(changed.bytes, 7u);
            EXPECT_EQ(changed.featured, -3);
            // Equality must follow the texts, not whether a setter ran: for "one" with lname
            // "one", setting lname to the name changes nothing and the titles stay equal. A setter
            // that wrote through to t would also show up here.
            EXPECT_EQ(changed == t, want == x);
        }
    }
    // Titles that differ only in one flag or number differ.
    LocalTitle a(cases[2]);
    LocalTitle b = a;
    b.retired = true;
    EXPECT_NE(a, b);
    // Clears the retired flag again, so that the next inequality rests on featured alone. It needs
    // a default featured other than 0.
    b = a;
    b.featured = 0;
    EXPECT_NE(a, b);
    // A title whose lname is its name differs from one whose lname is empty.
    EXPECT_NE(LocalTitle(texts("a", "a", "", "")), LocalTitle(texts("a", "", "", "")));
}

TEST(LocalTitle, ReadWrittenAndReadAgainTheTitlesAreTheSame) {
    // Catalog titles read from the text, retired titles written to "kept.json" and read back:
    // every text, part and number the same, whatever the neighbours held.
    vusk::testing::TempFolder temp;
    // In a raw literal the \t stays a backslash and a letter, so it is the JSON parser that turns
    // it into a tab. The entries differ in which keys they have, including an empty parts list and
    // an unknown nested "extra".
    const std::string catalog = R"({"volumes": [
        {"name": "Zork I", "url": "http://h/d/Zork%201.po", "bytes": 143360, "cat": "G",
         "host": "8", "in": "Zork", "cover": "z.png", "featured": 3, "boot": true,
         "parts": ["http://h/d/z2.po", "http://h/d/z3.po"]},
        {"name": "ÉCRAN", "url": "http://h/d/e.2mg?x=1", "gsalso": true, "extra": {"a": [1]}},
        {"name": "plain", "url": "http://h/d/p.po", "parts": []},
        {"name": "Tab\there", "url": "http://h/d/t.po", "blocks": 1600}]})";
    auto titles = LocalCatalog::parseCatalog(catalog);
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[0].lname(), "zork i");
    // The file is the last piece of the URL's path, percent-decoded: "Zork%201.po" gives "Zork
    // 1.po". A query is dropped, so "e.2mg?x=1" below gives "e.2mg".
    EXPECT_EQ(titles[0].file(), "Zork 1.po");
    ASSERT_EQ(titles[0].parts().size(), 2u);
    EXPECT_EQ(titles[0].parts()[1].url, "http://h/d/z3.po");
    EXPECT_EQ(titles[0].parts()[1].file, "z3.po");
    // Lowercasing has to reach beyond ASCII.
    EXPECT_EQ(titles[1].lname(), "écran");
    EXPECT_EQ(titles[1].file(), "e.2mg");
    EXPECT_EQ(titles[2].lname(), "plain");
    EXPECT_EQ(titles[3].name(), "Tab\there");

    LocalCatalog m(temp.path());
    m.saveKept(titles);
    std::ifstream in(temp / "kept.json");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto again = LocalCatalog::parseCatalog(kept);
    ASSERT_EQ(again.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared as parsed JSON, so that key order and spacing don't count.
        EXPECT_EQ(nlohmann::json::parse(again[i].raw()), nlohmann::json::parse(titles[i].raw()));
        auto same = again[i];
        // With the raw text made identical, the comparisons that follow are exact for everything
        // else.
        same.setRaw(titles[i].raw());
        EXPECT_EQ(same, titles[i]);
        EXPECT_EQ(read(same), read(titles[i]));
    }
}

// Copies share one block of texts; a change made to one of them is its own, and titles of the
// same texts share them only when asked to.
TEST(LocalTitle, CopiesShareTheirTextsAndChangeAlone) {
    LocalTitle a(texts("Name", "name", "http://h/a.po", "a.po", {{"http://h/p.po", "p.po"}}));
    a.bytes = 5;
    LocalTitle b = a;
    // The same address, not merely equal text, proves that the block is shared.
    EXPECT_EQ(b.raw().data(), a.raw().data());
    b.setName("Other");
    EXPECT_EQ(a.name(), "Name");
    EXPECT_EQ(b.name(), "Other");
    EXPECT_EQ(b.bytes, 5u);
    LocalTitle c(texts("Name", "name", "http://h/a.po", "a.po", {{"http://h/p.po", "p.po"}}));
    EXPECT_NE(c.name().data(), a.name().data());
    // b no longer has the same texts since its name became "Other", so sharing is refused; a still
    // matches, and c then points at a's block.
    EXPECT_FALSE(c.shareTexts(b));
    EXPECT_TRUE(c.shareTexts(a));
    EXPECT_EQ(c.name().data(), a.name().data());
    EXPECT_EQ(read(c), read(a));
    {
        std::vector<LocalTitle> many(50, a);
        // Drops the original while fifty copies still use its block.
        a = LocalTitle();
        for (const auto& t : many) {
            EXPECT_EQ(t.name(), "Name");
        }
    }
    // With a reassigned, b split off and the fifty copies gone, c is the last holder of the block,
    // which must still be alive.
    EXPECT_EQ(c.part(0).file, "p.po");
    LocalTitle moved = std::move(c);
    EXPECT_EQ(moved.name(), "Name");
}
