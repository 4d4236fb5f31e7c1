// The interface description the module carries agrees with the public header.
#include <gtest/gtest.h>

#include "platform/resources.h"
#include "platform/winapi/oleaut32/idl_reader.h"
#include "tovarra/tovarra.h"

namespace {

using platform::IdlLibrary;
using platform::ReadIdl;

// Reads the embedded description as text, parses it with ReadIdl and compares the result with the
// constants from tovarra.h, so an id, name or version changed on only one side fails here. Names,
// ids and help strings come from the parsed library, while the methods are looked up in the raw
// text.
TEST(Idl, TheEmbeddedDescriptionNamesTheHeadersIdentifiers) {
    std::string text, error;
    ASSERT_TRUE(
        platform::LoadResourceData(platform::kTypeLibraryResourceType, platform::kTypeLibraryResourceId, &text));
    IdlLibrary library;
    ASSERT_TRUE(ReadIdl(text, &library, &error)) << error;
    EXPECT_EQ("TOVARRALib", library.name);
    EXPECT_EQ(LIBID_TOVARRALib, library.libid);
    EXPECT_EQ(1, library.majorVersion);
    EXPECT_EQ(0, library.minorVersion);
    EXPECT_EQ("Tovarra 1.0 Type Library", library.helpString);
    // Asserted rather than expected, because the lines below index elements 0 and 1, which a
    // shorter vector does not have.
    ASSERT_EQ(2u, library.interfaces.size());
    EXPECT_EQ("IReceiver", library.interfaces[0].name);
    EXPECT_EQ(IID_IReceiver, library.interfaces[0].iid);
    EXPECT_EQ("IReceiver Interface", library.interfaces[0].helpString);
    EXPECT_EQ("IReceiverCallback", library.interfaces[1].name);
    EXPECT_EQ(IID_IReceiverCallback, library.interfaces[1].iid);
    EXPECT_EQ("IReceiverCallback Interface", library.interfaces[1].helpString);
    EXPECT_EQ(std::vector<std::string>{"Receiver"}, library.coclasses);

    // Every method of IReceiver, in order, with its help string.
    const char* methods[] = {"AddCallback",
                             "RemoveCallback",
                             "AddRawCallback",
                             "RemoveRawCallback",
                             "AddPostbackWindow",
                             "RemovePostbackWindow",
                             "SetFilename",
                             "GetFilename",
                             "InitOK",
                             "GetNumDrivers",
                             "GetDriverInfo",
                             "GetDriver",
                             "SetDriver",
                             "GetNumDriverOptions",
                             "GetDriverOptionInfo",
                             "GetDriverOption",
                             "SetDriverOption",
                             "SupportsDriverOptions",
                             "GetDriverStatus",
                             "RegisterDriverStatusCallback",
                             "UnregisterDriverStatusCallback"};
    // Carries the place of the last match forward: each search starts there, so a method declared
    // before its predecessor in the list is not found. That pins the order, on which the layout of
    // a COM interface's method table depends.
    size_t at = 0;
    for (const char* method : methods) {
        // The closing quote and the opening parenthesis end the name on both sides, so the entry
        // for GetDriver cannot match GetDriverInfo or GetDriverOption.
        const std::string entry = std::string("[helpstring(\"method ") + method + "\")] HRESULT " + method + "(";
        const size_t found = text.find(entry, at);
        ASSERT_NE(std::string::npos, found) << method;
        at = found;
    }
    EXPECT_NE(std::string::npos, text.find("[helpstring(\"Callback method OnIRMessage\")] HRESULT OnIRMessage("));
}

TEST(Idl, MalformedDescriptionsAreRefusedWithTheLine) {
    IdlLibrary library;
    std::string error;
    EXPECT_FALSE(ReadIdl("[uuid(not-a-guid)]\nlibrary L {};", &library, &error));
    // Position 0 means the message begins with the line; finding it further on would not pass.
    EXPECT_EQ(0u, error.find("line 1:")) << error;
    EXPECT_FALSE(ReadIdl("interface I;\n\n", &library, &error));
    EXPECT_NE(std::string::npos, error.find("no library")) << error;
    EXPECT_FALSE(ReadIdl("\n[uuid(4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804), helpstring(\"open", &library, &error));
    EXPECT_EQ(0u, error.find("line 2:")) << error;
}

}  // namespace
