/*
 * Checks `ImageRecord` in three ways. A long random run applies the same change to the record and
 * to a `std::map` of `Expected`, comparing return values at once and the whole contents through
 * `expectSame` at intervals. A second test ties the places handed out by `forEachPlace` to
 * `generation()`: places may be used again only while that value is unchanged. The last one parses
 * the output of `text()` to pin its head, field cleaning and line order.
 */
#include "mirror/ImageRecord.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

// What the record should hold of one image, kept the plain way.
struct Expected {
    LocalImage image;
    bool present = false;
    std::uint64_t since = 0;
};

// Looks up each model name in the record, then walks the record and looks its names up in the
// model, so both a lost entry and a leftover one show. An ASSERT here returns from this helper
// alone; the caller has to look for failures itself if it wants to stop.
void expectSame(const ImageRecord& record, const std::map<std::string, Expected>& model,
                const std::string& step) {
    ASSERT_EQ(record.size(), model.size()) << step;
    std::size_t present = 0;
    for (const auto& [file, e] : model) {
        const auto v = record.view(file);
        // Must be an ASSERT: the lines below dereference `v`, which is empty for an unknown name.
        ASSERT_TRUE(v) << step << ": " << file;
        EXPECT_EQ(v->image(), e.image) << step << ": " << file;
        EXPECT_EQ(v->present, e.present) << step << ": " << file;
        EXPECT_EQ(v->since, e.since) << step << ": " << file;
        present += e.present ? 1 : 0;
    }
    EXPECT_EQ(record.presentCount(), present) << step;
    std::size_t seen = 0;
    record.forEach([&](const ImageRecord::View& v) {
        seen += 1;
        EXPECT_TRUE(model.count(std::string(v.file))) << step << ": " << v.file;
    });
    EXPECT_EQ(seen, model.size()) << step;
}

} // namespace

// Every change a mirror makes, at random over a few hundred names, against a plain map: entries
// found after others were erased around them, replaced texts of every length, places reused,
// and the texts' store written again once the dead outweigh the live.
TEST(ImageRecord, HoldsWhatAPlainMapHolds) {
    // The fixed seed makes a failing step repeatable. The standard fixes this generator's
    // sequence, and `pick` takes a plain remainder instead of a library distribution, whose
    // results may differ between implementations.
    std::mt19937 random(20240601);
    ImageRecord record;
    std::map<std::string, Expected> model;
    // Gives 0 to n - 1, so `n` must be above zero.
    auto pick = [&](int n) {
        return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    auto name = [&] {
        // With 400 names over 8000 steps a name comes up about 20 times, enough to be added,
        // replaced, erased and added again.
        return "image " + std::to_string(pick(400)) + ".po";
    };
    auto text = [&] {
        // Mostly short, sometimes past a length byte or past a whole block of the store.
        const int kind = pick(100);
        // Of 100 kinds, one gives 300000 characters, 14 give 200 and the other 85 give 0 to 39, so
        // empty texts occur too.
        const std::size_t size = kind == 0 ? 300000 : kind < 15 ? 200 : pick(40);
        return std::string(size, static_cast<char>('a' + pick(26)));
    };
    for (int step = 0; step < 8000; ++step) {
        const auto file = name();
        const int op = pick(10);
        const std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
        if (op < 4) {
            LocalImage image{file,        text(),       static_cast<std::uint64_t>(pick(1000000)),
                             text(),      pick(2) == 0, pick(1000),
                             pick(2) == 0};
            record.put(image);
            auto& e = model[file];
            // Assigns the image alone: replacing a known name has to keep its `present` and
            // `since`, while a new name, or one added again after an erase, starts at false and 0.
            e.image = image;
        } else if (op < 6) {
            EXPECT_EQ(record.erase(file), model.erase(file) == 1) << what;
        } else if (op == 6) {
            const bool on = pick(2) == 0;
            EXPECT_EQ(record.setPresent(file, on), model.count(file) == 1) << what;
            // The guard matters because `model[file]` would create the entry, while the record's
            // setters must return false for an unknown name and add nothing.
            if (model.count(file)) {
                model[file].present = on;
            }
        } else if (op == 7) {
            const auto since = static_cast<std::uint64_t>(pick(100));
            EXPECT_EQ(record.setSince(file, since), model.count(file) == 1) << what;
            if (model.count(file)) {
                model[file].since = since;
            }
        } else if (op == 8) {
            const auto tag = text();
            EXPECT_EQ(record.setTag(file, tag), model.count(file) == 1) << what;
            if (model.count(file)) {
                model[file].image.tag = tag;
            }
        } else {
            const bool yours = pick(2) == 0;
            const bool newer = pick(2) == 0;
            EXPECT_EQ(record.setYours(file, yours), model.count(file) == 1) << what;
            EXPECT_EQ(record.setNewer(file, newer), model.count(file) == 1) << what;
            if (model.count(file)) {
                model[file].image.yours = yours;
                model[file].image.newer = newer;
            }
        }
        if (step % 250 == 0) {
            expectSame(record, model, what);
            // Stops at the first bad comparison, since later steps would only repeat the
            // difference. It also catches failures of the single checks made since the last
            // comparison.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_EQ(record.contains(file), model.count(file) == 1) << what;
    }
    expectSame(record, model, "the end");
    // A copy holds the same and goes its own way.
    ImageRecord copy = record;
    expectSame(copy, model, "the copy");
    // Emptying the copy and then comparing the original again shows that the two share no storage
    // that `clear()` would change.
    copy.clear();
    EXPECT_TRUE(copy.empty());
    expectSame(record, model, "after the copy was emptied");
}

// Places stay while nothing is added or erased, and only then.
TEST(ImageRecord, PlacesHoldWhileTheGenerationStays) {
    ImageRecord record;
    record.put({"a.po", "u", 1, "", false, 0, false});
    record.put({"b.po", "u", 1, "", false, 0, false});
    // Taken after both names are in, as adding a name changes it.
    auto generation = record.generation();
    std::map<std::string, std::uint32_t> places;
    record.forEachPlace([&](std::uint32_t place, const ImageRecord::View& v) {
        places[std::string(v.file)] = place;
    });
    // Replaces a known name with longer texts. This must not move entries, so the places collected
    // above stay usable.
    record.put({"b.po", "a longer address than before", 2, "t", true, 3, true});
    record.setPresent("a.po", true);
    EXPECT_EQ(record.generation(), generation);
    EXPECT_TRUE(record.presentAt(places["a.po"]));
    // Marks by place what the next line reads by name. With "a.po" marked by name before, the
    // count comes to 2.
    record.setPresentAt(places["b.po"], true);
    EXPECT_TRUE(record.present("b.po"));
    EXPECT_EQ(record.presentCount(), 2u);
    record.put({"c.po", "u", 1, "", false, 0, false});
    EXPECT_NE(record.generation(), generation);
    // Read again so that the erase below is judged by itself, apart from the change the new name
    // caused.
    generation = record.generation();
    record.erase("a.po");
    EXPECT_NE(record.generation(), generation);
    // Erasing a present entry must lower the count too: from 2 to 1, leaving "b.po", as "c.po" was
    // never marked.
    EXPECT_EQ(record.presentCount(), 1u);
}

// The record's text: its head, then lines ordered by the name lower-cased and then as it is, a
// tab or a line end inside a field written as a space.
TEST(ImageRecord, TextOrdersNamesAsTheRecordFileDoes) {
    ImageRecord record;
    const std::vector<std::string> names = {"b.po",
                                            "B.po",
                                            "a.po",
                                            "Abcdefgh-2.po",
                                            "abcdefgh-1.po",
                                            "ABCDEFGH-1.po",
                                            "\xc3\x89t\xc3\xa9.po",
                                            "\xc3\xa9t\xc3\xa9.po",
                                            "z.po",
                                            "abcdefgh",
                                            "abcdefg"};
    for (const auto& n : names) {
        record.put({n, "u\tv", 1, "x\ny", n == "B.po", 2, false});
    }
    const std::string text = record.text(5);
    const std::string head =
        "#vusk-local-images 1\n#synced 5\n#file\turl\tbytes\ttag\tstate\tmtime\tnewer\n";
    // An ASSERT, because the loop below starts reading right behind the head.
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::vector<std::string> order;
    for (auto at = head.size(); at < text.size();) {
        const auto end = text.find('\n', at);
        const auto line = text.substr(at, end - at);
        order.push_back(line.substr(0, line.find('\t')));
        // The tabs on both sides show that the cleaned "u v" and "x y" still fill one field each,
        // with the byte count 1 between them.
        EXPECT_NE(line.find("\tu v\t1\tx y\t"), std::string::npos) << line;
        at = end + 1;
    }
    // "ABCDEFGH-1.po" and "abcdefgh-1.po" are equal in lower case, so their own bytes decide and
    // the capital comes first; "Abcdefgh-2.po" follows both because 2 is above 1. A shorter name
    // precedes the one it begins, and names starting with byte 0xc3 come after "z.po", so bytes
    // compare as unsigned.
    EXPECT_EQ(order,
              (std::vector<std::string>{"a.po", "abcdefg", "abcdefgh", "ABCDEFGH-1.po",
                                        "abcdefgh-1.po", "Abcdefgh-2.po", "B.po", "b.po", "z.po",
                                        "\xc3\x89t\xc3\xa9.po", "\xc3\xa9t\xc3\xa9.po"}));
}
