// Object creation and the registry stand-in of the shared runtime.
#pragma once
