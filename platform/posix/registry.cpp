// Placeholder: filled in with the shared runtime's registry.
