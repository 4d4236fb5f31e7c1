// Placeholder: filled in with the shared runtime's com_runtime.
