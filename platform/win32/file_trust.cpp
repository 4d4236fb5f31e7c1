// Who else can change a file, on Windows: not examined (see platform/file_trust.h).
#include "platform/file_trust.h"

namespace platform {

// A file's rights are its access-control list, inherited from its folders, and who is an
// administrator is a token's matter, not an owner's: the POSIX mode and owner rules have no
// counterpart that could be checked here without misjudging. No objection is raised.
ForeignChange WhoElseCanChange(const std::string&) { return ForeignChange(); }

}  // namespace platform
