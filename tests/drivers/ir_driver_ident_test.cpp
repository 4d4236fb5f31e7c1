// Driver identity: comparing, copying, and reading and writing it in the settings store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drivers/ir_driver_ident.h"
#include "tests/support/temp_env.h"

namespace {

// Treats an identity as a text plus a flag that tells "never set" from "set to an empty text", and
// checks which operations look at the flag. Equals ignores it, Assign clears it on the target, a
// successful Load clears it, and Save writes nothing while it is on. The Load and Save tests go
// through a real settings file, with a fresh TempSettings for each case so that no case sees
// another's file. They compare the file's whole content, so a stray write would show as well.
constexpr const char* kSection = "Remote Control";
constexpr const char* kKey = "Input Driver";

drivers::IRDriverIdent Unset() { return drivers::IRDriverIdent(); }
// Takes a std::string, not a C string, so that a text with a NUL inside arrives at its full
// length.
drivers::IRDriverIdent Set(const std::string& text) { return drivers::IRDriverIdent(text); }

}  // namespace

TEST(IRDriverIdent, NewIdentityIsUnsetAndEmpty) {
    drivers::IRDriverIdent ident;
    EXPECT_TRUE(ident.IsUnset());
    EXPECT_EQ(ident.Text(), "");
}

TEST(IRDriverIdent, EqualsComparesTheTextsOnly) {
    struct Case {
        const char* name;
        drivers::IRDriverIdent a, b;
        bool equal;
    };
    // In the NUL row both texts are four bytes long and differ only in the last. A comparison that
    // stopped at the NUL would see "No" twice and wrongly call them equal.
    const Case cases[] = {
        {"same text", Set("NoIR"), Set("NoIR"), true},
        {"case differs", Set("NoIR"), Set("noir"), false},
        {"trailing blank", Set("NoIR"), Set("NoIR "), false},
        {"prefix", Set("IRManDriverV1"), Set("IRManDriver"), false},
        {"bytes after a NUL", Set(std::string("No\0a", 4)), Set(std::string("No\0b", 4)), false},
        {"two unset", Unset(), Unset(), true},
        {"unset and set empty", Unset(), Set(""), true},
        {"unset and set", Unset(), Set("NoIR"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.Equals(c.b), c.equal);
        // The same pair the other way round: the answer must not depend on which side is unset or
        // shorter.
        EXPECT_EQ(c.b.Equals(c.a), c.equal);
    }
}

TEST(IRDriverIdent, AssignCopiesTheTextAndSetsTheIdentity) {
    struct Case {
        const char* name;
        drivers::IRDriverIdent target, source;
        std::string text;
    };
    const Case cases[] = {
        {"set from set", Set("NoIR"), Set("IRManDriverV1"), "IRManDriverV1"},
        {"unset from set", Unset(), Set("NoIR"), "NoIR"},
        {"set from unset", Set("NoIR"), Unset(), ""},
        {"unset from unset", Unset(), Unset(), ""},
    };
    // Each case is taken by value because Assign changes its target and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        drivers::IRDriverIdent& result = c.target.Assign(c.source);
        // The result must be the target itself, not a copy, so that calls can be chained.
        EXPECT_EQ(&result, &c.target);
        EXPECT_FALSE(c.target.IsUnset());  // whatever the source's flag says
        EXPECT_EQ(c.target.Text(), c.text);
    }
}

TEST(IRDriverIdent, AssignToItselfChangesNothing) {
    drivers::IRDriverIdent unset;
    // Self-assignment is the exception to the rule above: assigning from another unset identity
    // makes the target set, but assigning from itself leaves it unset.
    EXPECT_EQ(&unset.Assign(unset), &unset);
    EXPECT_TRUE(unset.IsUnset());
    drivers::IRDriverIdent set("NoIR");
    set.Assign(set);
    EXPECT_FALSE(set.IsUnset());
    EXPECT_EQ(set.Text(), "NoIR");
}

TEST(IRDriverIdent, LoadReadsTheStringAtTheGivenSectionAndKey) {
    struct Case {
        const char* name;
        const char* file;  // null: no settings file
        const char* section;
        const char* key;
        bool found;
        const char* text;
    };
    // "empty text" and "absent" both end with the text "", and only the result and the flag
    // differ: a key with nothing after the "=" counts as found, a key that is not there does not.
    const Case cases[] = {
        {"string form", "[Remote Control]\nInput Driver=IRManDriverV1\n", kSection, kKey, true, "IRManDriverV1"},
        {"unknown text is kept", "[Remote Control]\nInput Driver=SomeOtherV7\n", kSection, kKey, true, "SomeOtherV7"},
        {"empty text", "[Remote Control]\nInput Driver=\n", kSection, kKey, true, ""},
        {"absent", "[Remote Control]\nIRMan Driver Option=1\n", kSection, kKey, false, ""},
        // The older integer setting is the receiver's fallback, not the identity's.
        {"older integer alone", "[Remote Control]\nReceiver Com Port Number=0\n", kSection, kKey, false, ""},
        {"no file", nullptr, kSection, kKey, false, ""},
        {"other section and key", "[Elsewhere]\nOther Key=Mine\n", "Elsewhere", "Other Key", true, "Mine"},
        {"same key in another section", "[Elsewhere]\nInput Driver=NoIR\n", kSection, kKey, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettings settings;
        // A row with a null file skips this, so Load meets a path where nothing exists.
        if (c.file != nullptr) WriteFile(settings.Path(), c.file);
        drivers::IRDriverIdent ident;
        EXPECT_EQ(ident.Load(c.section, c.key), c.found);
        // The identity is new in each case, so it is still unset after a Load that found nothing.
        EXPECT_EQ(ident.IsUnset(), !c.found);
        EXPECT_EQ(ident.Text(), c.text);
        // Loading never writes: the file is exactly as it was (or still absent).
        if (c.file != nullptr)
            EXPECT_EQ(ReadFile(settings.Path()), c.file);
        else
            EXPECT_FALSE(std::filesystem::exists(settings.Path()));
    }
}

TEST(IRDriverIdent, FailedLoadLeavesASetIdentityAsItWas) {
    TempSettings settings;
    // Starts from a set identity, since a new one could not show whether a failed Load clears the
    // text or the flag.
    drivers::IRDriverIdent ident("NoIR");
    EXPECT_FALSE(ident.Load(kSection, kKey));
    EXPECT_FALSE(ident.IsUnset());
    EXPECT_EQ(ident.Text(), "NoIR");
}

TEST(IRDriverIdent, SaveWritesTheTextAndPassesOnTheStoresAnswer) {
    {
        SCOPED_TRACE("unset writes nothing and answers true");
        TempSettings settings;
        // True here means that nothing failed, not that something was written; a caller cannot
        // tell the two apart by the answer.
        EXPECT_TRUE(Unset().Save(kSection, kKey));
        EXPECT_FALSE(std::filesystem::exists(settings.Path()));
    }
    {
        SCOPED_TRACE("set identity is written and loads back");
        TempSettings settings;
        EXPECT_TRUE(Set("IRManDriverV1").Save(kSection, kKey));
        // The file did not exist before, so Save has to create the section line as well as the
        // key.
        EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nInput Driver=IRManDriverV1\n");
        drivers::IRDriverIdent loaded;
        ASSERT_TRUE(loaded.Load(kSection, kKey));
        EXPECT_TRUE(loaded.Equals(Set("IRManDriverV1")));
    }
    {
        SCOPED_TRACE("set but empty (assigned from unset) is written too");
        TempSettings settings;
        drivers::IRDriverIdent ident;
        // Assign turns the identity into a set one with an empty text, so the Save below writes
        // the key where the unset one in the first block wrote nothing. That line would load back
        // as found and empty.
        ident.Assign(Unset());
        EXPECT_TRUE(ident.Save(kSection, kKey));
        EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nInput Driver=\n");
    }
    {
        SCOPED_TRACE("a store that cannot write answers false");
        TempSettings settings;
        // A directory in the settings file's place makes the write fail without relying on file
        // permissions, which would not stop a test run as root.
        ASSERT_TRUE(std::filesystem::create_directory(settings.Path()));
        EXPECT_FALSE(Set("NoIR").Save(kSection, kKey));
        EXPECT_FALSE(Set("NoIR").Save(kSection, "Bad=Key"));
    }
}
