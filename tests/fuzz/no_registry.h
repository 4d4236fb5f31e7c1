// A registry for the registrar's fuzz target that holds nothing and refuses every call, counting
// them: describing a script must make none.
#pragma once

namespace noregistry {

// Registry calls made since the last Reset.
int Calls();
void Reset();

}  // namespace noregistry
