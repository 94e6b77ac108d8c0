#include "mirror/CatalogReader.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "common/Text.h"
#include "mirror/LocalCatalog.h"

using namespace vusk;
using json = nlohmann::json;

namespace {

// What a catalog gives when read as a whole document first: the titles of "volumes" when it
// is an array of objects, and the string entries of "mirror".
CatalogReader::Read fromDocument(const std::string& text) {
    CatalogReader::Read out;
    auto doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        return out;
    }
    if (auto v = doc.find("volumes"); v != doc.end() && v->is_array()) {
        bool objects =
            std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_object(); });
        for (const auto& e : *v) {
            if (auto t = objects ? LocalTitle::make(e) : std::nullopt) {
                out.titles.push_back(*t);
            }
        }
    }
    if (auto m = doc.find("mirror"); m != doc.end() && m->is_object()) {
        for (auto e = m->begin(); e != m->end(); ++e) {
            if (e->is_string()) {
                out.mirror.add(e.key(), e->get<std::string>());
            }
        }
    }
    out.mirror.finish();
    return out;
}

void expectSameAsDocument(const std::string& text) {
    SCOPED_TRACE(text);
    auto want = fromDocument(text);
    auto got = CatalogReader::read(text);
    EXPECT_EQ(got.mirror, want.mirror);
    ASSERT_EQ(got.titles.size(), want.titles.size());
    for (std::size_t i = 0; i < want.titles.size(); ++i) {
        // The text keeps the object as it came; parsed again, it is the same object.
        EXPECT_EQ(json::parse(got.titles[i].raw()), json::parse(want.titles[i].raw()));
        auto same = got.titles[i];
        same.setRaw(want.titles[i].raw());
        EXPECT_EQ(same, want.titles[i]) << i;
    }
}

} // namespace

TEST(CatalogReader, ReadsWhatTheWholeDocumentGives) {
    const std::string a = R"({"name": "A", "url": "http://h/a.po"})";
    const std::string cases[] = {
        // Plain titles, every field, kinds of numbers.
        R"({"volumes": [{"name": "One", "url": "http://h/1.po", "bytes": 143360.7, "blocks": 280,
            "boot": true, "cat": "G", "host": "8", "gsalso": true, "featured": 7, "in": "p",
            "cover": "c.png", "parts": ["http://h/p1.po", "http://h/p2.po"]}]})",
        R"({"volumes": [{"name": "N", "url": "u", "bytes": -5, "blocks": 18446744073709551615,
            "featured": 2.9}, {"name": "M", "url": "v", "bytes": 1e300, "blocks": -1e300,
            "featured": -3}, {"name": "L", "url": "w", "featured": 0.4, "bytes": 0.0}]})",
        R"({"volumes": [{"name": "B", "url": "u", "featured": true, "boot": 1, "gsalso": "true"},
            {"name": "C", "url": "v", "featured": false}, {"name": "D", "url": "w",
            "featured": 1e40}, {"name": "E", "url": "x", "featured": -1e40}]})",
        // A key given twice: the last value counts, whatever its type.
        R"({"volumes": [{"name": "A", "url": "u", "name": "B", "bytes": 5, "bytes": "x"}]})",
        R"({"volumes": [{"name": "A", "url": "u", "name": 3}, {"url": "u", "url": "", "name": "C"}]})",
        R"({"volumes": [{"name": "A", "url": "u", "boot": true, "boot": false, "cat": "G",
            "cat": null, "parts": ["http://h/x.po"], "parts": "y"}]})",
        // Known keys holding objects or arrays, nested values among the parts.
        R"({"volumes": [{"name": {"name": "X"}, "url": "u"}, {"name": "B", "url": ["u"]},
            {"name": "C", "url": "v", "host": {"a": [1, {"b": 2}]}, "featured": [1]}]})",
        R"({"volumes": [{"name": "A", "url": "u", "parts": ["http://h/p.po", ["q"]]},
            {"name": "B", "url": "v", "parts": [{"parts": ["x"]}, "http://h/q.po"]},
            {"name": "C", "url": "w", "parts": [], "x": {"parts": ["z"], "name": "Z"}}]})",
        R"({"volumes": [{"name": "A", "url": "u", "parts": ["http://h/p.po", null]},
            {"name": "B", "url": "v", "parts": {"0": "http://h/q.po"}}]})",
        // Unknown keys, escapes and text beyond ASCII, kept in the title's text.
        R"({"volumes": [{"name": "Caf\u00e9 \"q\" \\ \n\t\u0001 ☃ \ud83d\ude00", "url": "http://h/%20.po",
            "extra": {"deep": [[[{"k": [true, false, null, -0, 1.5e-3, "s"]}]]], "e": {}},
            "more": []}]})",
        // Objects without a name or an address, and empty objects.
        R"({"volumes": [{}, {"name": ""}, {"url": "u"}, {"name": "A", "url": ""}, )" + a + "]}",
        // "volumes" that is not an array of objects: no titles at all.
        R"({"volumes": [)" + a + R"(, 3]})",
        R"({"volumes": [)" + a + R"(, [)" + a + R"(]]})",
        R"({"volumes": [)" + a + R"(, null, )" + a + "]}",
        R"({"volumes": {"0": )" + a + "}}",
        R"({"volumes": "x"})",
        // "volumes" given twice: the last one counts.
        R"({"volumes": [)" + a + R"(], "volumes": [{"name": "B", "url": "v"}]})",
        R"({"volumes": [)" + a + R"(], "volumes": 3})",
        R"({"volumes": [)" + a + R"(, 3], "volumes": [)" + a + "]}",
        R"({"volumes": [)" + a + R"(], "volumes": [)" + a + R"(, "x"], "other": [[]]})",
        // The copy map: string values only; of a key given twice, the last; "mirror" given twice.
        R"({"mirror": {"a": "b", "c": 3, "d": {"e": "f"}, "g": ["h"], "i": "j", "i": 4}})",
        R"({"mirror": {"a": "b", "a": "c", "k": null, "k": "l"}, "volumes": [)" + a + "]}",
        R"({"mirror": {"a": "b"}, "mirror": {"c": "d"}})",
        R"({"mirror": {"a": "b"}, "mirror": []})",
        R"({"mirror": {"a": "b"}, "mirror": "x", "volumes": [)" + a + "]}",
        R"({"volumes": [{"name": "A", "url": "u", "mirror": {"a": "b"}}], "x": {"mirror": {"c": "d"}}})",
        // No catalog: not JSON, not an object, text after the value, bad text.
        "not json",
        "",
        "[" + a + "]",
        R"("volumes")",
        R"({"volumes": [)" + a + "]} x",
        R"({"volumes": [)" + a + "]",
        R"({"volumes": [)" + a + R"(], "mirror": {"a": "b"}, "x": [1, 2,]})",
        R"({"volumes": [)" + a + R"(], "x": "bad \u00zz"})",
        "{\"volumes\": [" + a + "], \"x\": \"\xff\"}",
        "{\"volumes\": [" + a + "], \"x\": \"a\nb\"}",
        R"({"volumes": [)" + a + R"(], "x": "\ud800"})",
        R"({"volumes": [)" + a + R"(]} /* comment */)",
    };
    for (const auto& text : cases) {
        expectSameAsDocument(text);
    }
}

TEST(CatalogReader, TitlesKeepTheirOrderAndAStretchOfManyIsReadWhole) {
    std::string text = R"({"mirror": {"http://h/5.po": "http://c/5.po"}, "volumes": [)";
    for (int i = 0; i < 6000; ++i) {
        if (i > 0) {
            text += ",";
        }
        text += i % 3 == 0 ? std::string("{}")
                           : R"({"name": "T)" + std::to_string(i) + R"(", "url": "http://h/)" +
                                 std::to_string(i) + R"(.po", "bytes": )" + std::to_string(i) + "}";
    }
    text += "]}";
    auto read = CatalogReader::read(text);
    ASSERT_EQ(read.titles.size(), 4000u);
    EXPECT_EQ(read.titles.front().name(), "T1");
    EXPECT_EQ(read.titles[1].file(), "2.po");
    EXPECT_EQ(read.titles.back().bytes, 5999u);
    EXPECT_EQ(read.mirror.find("http://h/5.po"), "http://c/5.po");
    expectSameAsDocument(text);
}

TEST(CatalogReader, RetiredTitlesAreWrittenBackAsParsed) {
    // Unknown keys kept, keys sorted, of a key given twice the last value, numbers as numbers.
    vusk::testing::TempFolder temp;
    auto titles = LocalCatalog::parseCatalog(
        R"({"volumes": [{"url": "http://h/a.po", "name": "A", "x": [1, {"b": 2.50, "a": null}],
            "name": "B", "s": "\u00e9\"\n", "n": -7, "u": 18446744073709551615}]})");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].name(), "B");
    LocalCatalog m(temp.path());
    m.saveKept(titles);
    std::ifstream in(temp / "kept.json");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "{\"volumes\":[{\"n\":-7,\"name\":\"B\",\"s\":\"\xc3\xa9\\\"\\n\","
                    "\"u\":18446744073709551615,\"url\":\"http://h/a.po\","
                    "\"x\":[1,{\"a\":null,\"b\":2.5}]}]}");
    // Read back, the retired title is the same title.
    auto again = LocalCatalog::parseCatalog(kept);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(json::parse(again[0].raw()), json::parse(titles[0].raw()));
    again[0].setRaw(titles[0].raw());
    EXPECT_EQ(again[0], titles[0]);
}

TEST(CatalogReader, ATitleWithATextLongerThanAnyCatalogNeedsIsLeftOutAndNamedShort) {
    const std::string longest(CatalogReader::maxText, 'x');
    const std::string over(CatalogReader::maxText + 1, 'x');
    const std::string longName = "Big" + std::string(CatalogReader::maxText, 'N') + "End";
    struct Case {
        std::string title;              // one title object
        bool kept;                      // read as a title
        std::vector<std::string> named; // in tooLong
    } cases[] = {
        // A text of the bound itself is kept, wherever it stands.
        {R"({"name": "A", "url": "u", "x": ")" + longest + R"("})", true, {}},
        {R"({"name": ")" + longest + R"(", "url": "u"})", true, {}},
        // One byte longer: a name, an address, an unknown value, a key, a number as written,
        // a part, a text deep inside a value.
        {R"({"name": ")" + longName + R"(", "url": "u"})",
         false,
         {Text::shortened(longName, CatalogReader::shownName)}},
        {R"({"name": "A", "url": ")" + over + R"("})", false, {"A"}},
        {R"({"name": "A", "url": "u", "about": ")" + over + R"("})", false, {"A"}},
        {R"({"name": "A", ")" + over + R"(": 1, "url": "u"})", false, {"A"}},
        {R"({"name": "A", "url": "u", "n": 1.)" + std::string(CatalogReader::maxText, '0') + "}",
         false,
         {"A"}},
        {R"({"name": "A", "url": "u", "parts": [")" + over + R"("]})", false, {"A"}},
        {R"({"name": "A", "url": "u", "x": [{"y": [")" + over + R"("]}]})", false, {"A"}},
        // Of a key given twice the last counts: no name in the end, so no title to name.
        {R"({"name": "A", "url": "u", "y": ")" + over + R"(", "name": 3})", false, {}},
        {R"({"url": "u", "y": ")" + over + R"("})", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.substr(0, 60));
        // Between two ordinary titles, which keep their places.
        auto read = CatalogReader::read(R"({"volumes": [{"name": "Before", "url": "b"}, )" +
                                        c.title + R"(, {"name": "After", "url": "a"}]})");
        ASSERT_EQ(read.titles.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(read.titles.front().name(), "Before");
        EXPECT_EQ(read.titles.back().name(), "After");
        EXPECT_EQ(read.tooLong, c.named);
        for (const auto& name : read.tooLong) {
            EXPECT_LE(name.size(), CatalogReader::shownName);
        }
    }

    // The catalog's reader logs which title it left out, under its name cut short.
    std::vector<std::string> skipped;
    auto titles = LocalCatalog::parseCatalog(R"({"volumes": [{"name": ")" + longName +
                                                 R"(", "url": "u"}, {"name": "B", "url": "v"}]})",
                                             &skipped);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(skipped,
              std::vector<std::string>{Text::shortened(longName, CatalogReader::shownName) +
                                       " (a text in it is longer than 64 KiB)"});
    EXPECT_TRUE(skipped[0].starts_with("BigNNN"));
    EXPECT_NE(skipped[0].find("NNEnd (a text"), std::string::npos);
}

TEST(CatalogReader, AVolumesListThatIsNoListOfObjectsNamesNoTitleLeftOut) {
    const std::string over(CatalogReader::maxText + 1, 'x');
    auto read = CatalogReader::read(R"({"volumes": [{"name": "A", "url": "u", "x": ")" + over +
                                    R"("}, 3]})");
    EXPECT_TRUE(read.titles.empty());
    EXPECT_TRUE(read.tooLong.empty());
}

// A catalog read again while the one before is held: every title that stayed the same shares
// the texts of the one before, whatever came, went or changed around it, and each reads exactly
// as the same catalog read on its own.
TEST(CatalogReader, TitlesReadAgainShareTheTextsOfTheSameOnesBefore) {
    auto catalog = [](const std::vector<std::string>& names) {
        std::string json = R"({"volumes": [)";
        for (std::size_t i = 0; i < names.size(); ++i) {
            json += (i ? "," : "") + std::string(R"({"name": ")") + names[i] +
                    R"(", "url": "http://h/)" + names[i] + R"(.po", "bytes": 7})";
        }
        return json + "]}";
    };
    std::vector<std::string> before;
    for (int i = 0; i < 40; ++i) {
        before.push_back("T" + std::to_string(i));
    }
    const auto held = CatalogReader::read(catalog(before)).titles;
    // A title inserted first, two taken out, one changed, twelve taken out in one stretch.
    auto after = before;
    after.insert(after.begin(), "New");
    after.erase(after.begin() + 5, after.begin() + 7);
    after[10] = "Changed";
    after.erase(after.begin() + 20, after.begin() + 32);
    const auto again = CatalogReader::read(catalog(after), &held).titles;
    const auto alone = CatalogReader::read(catalog(after)).titles;
    ASSERT_EQ(again.size(), after.size());
    ASSERT_EQ(again, alone);
    std::size_t shared = 0;
    for (const auto& t : again) {
        const auto same = std::find_if(held.begin(), held.end(),
                                       [&](const LocalTitle& h) { return h.raw() == t.raw(); });
        if (same == held.end()) {
            continue;
        }
        EXPECT_EQ(t.raw().data(), same->raw().data()) << t.name();
        shared += t.raw().data() == same->raw().data() ? 1 : 0;
    }
    EXPECT_EQ(shared, after.size() - 2) << "all but the new and the changed title";

    // The titles in the opposite order: the few first are read on their own, the rest found by
    // their texts.
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) {
        many.push_back("M" + std::to_string(i));
    }
    const auto manyHeld = CatalogReader::read(catalog(many)).titles;
    const std::vector<std::string> reversed(many.rbegin(), many.rend());
    const auto turned = CatalogReader::read(catalog(reversed), &manyHeld).titles;
    ASSERT_EQ(turned, CatalogReader::read(catalog(reversed)).titles);
    std::size_t sharedTurned = 0;
    for (std::size_t i = 0; i < turned.size(); ++i) {
        sharedTurned += turned[i].raw().data() == manyHeld[399 - i].raw().data() ? 1 : 0;
    }
    EXPECT_GE(sharedTurned, 400u - 70u);
}

// A catalog read again unchanged is the list held: no title of it is kept on its own. Any
// difference at any place, or a list held that is longer or shorter, gives the catalog's own
// titles, exactly as read alone and sharing the texts of the ones held.
TEST(CatalogReader, ACatalogReadAgainUnchangedIsTheListHeld) {
    auto catalog = [](int count, int changed = -1, const std::string& tail = "") {
        std::string json = R"({"volumes": [)";
        for (int i = 0; i < count; ++i) {
            json += (i ? "," : "") + std::string(R"({"name": "T)") + std::to_string(i) +
                    R"(", "url": "http://h/)" + std::to_string(i) + R"(.po", "bytes": )" +
                    (i == changed ? "8" : "7") + "}";
        }
        return json + "]" + tail + "}";
    };
    const auto held = CatalogReader::read(catalog(30)).titles;
    ASSERT_EQ(held.size(), 30u);
    {
        // Keys after the list, or a copy map, change no title.
        auto again = CatalogReader::read(catalog(30, -1, R"(, "mirror": {"a": "b"})"), &held);
        EXPECT_TRUE(again.same);
        EXPECT_TRUE(again.titles.empty());
        EXPECT_EQ(again.mirror.find("a").value_or(""), "b");
    }
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases{
        {"the first title changed", catalog(30, 0)},
        {"a middle title changed", catalog(30, 17)},
        {"the last title changed", catalog(30, 29)},
        {"a title more at the end", catalog(31)},
        {"the last title gone", catalog(29)},
        {"a list that is no list of objects after it", catalog(30, -1, R"(, "volumes": 5)")},
    };
    for (const auto& c : cases) {
        auto again = CatalogReader::read(c.text, &held);
        const auto alone = CatalogReader::read(c.text).titles;
        EXPECT_FALSE(again.same) << c.what;
        EXPECT_EQ(again.titles, alone) << c.what;
        for (std::size_t i = 0; i < again.titles.size() && i < held.size(); ++i) {
            if (again.titles[i] == held[i]) {
                EXPECT_EQ(again.titles[i].raw().data(), held[i].raw().data()) << c.what << " " << i;
            }
        }
    }
    // Nothing held, or an empty list held: the titles are the catalog's own.
    const std::vector<LocalTitle> none;
    EXPECT_FALSE(CatalogReader::read(catalog(3), &none).same);
    EXPECT_EQ(CatalogReader::read(catalog(3), &none).titles.size(), 3u);
}
