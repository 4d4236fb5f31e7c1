// Window messages of the shared runtime: message-only windows, registered messages, posting.
#pragma once
