// The module's resources on POSIX, linked in as data and attached to the module while it is
// loaded: the string table (the drivers' texts), the registration script as written, and as the
// type library the interface description it is compiled from.
#include "module/resource.h"
#include "platform/resource_section.h"
#include "platform/resources.h"

// Generated from receiver.rgs and tovarra.idl by posix/embed_text.cmake.
extern const unsigned char kEmbeddedReceiverRgs[];
extern const unsigned char kEmbeddedTovarraIdl[];

namespace {

#define TOVARRA_STRING(id, text) {id, text},
constexpr platform::ResourceString kStrings[] = {
#include "drivers/driver_strings.inc"
};
#undef TOVARRA_STRING

const platform::ResourceData kData[] = {
    {RT_REGISTRY_NAME, IDR_RECEIVER, kEmbeddedReceiverRgs},
    {platform::kTypeLibraryResourceType, platform::kTypeLibraryResourceId, kEmbeddedTovarraIdl},
};

const platform::ResourceSection kSection = {kStrings, sizeof kStrings / sizeof kStrings[0], kData,
                                            sizeof kData / sizeof kData[0]};

const platform::AttachedResources g_attached(kSection);

}  // namespace
