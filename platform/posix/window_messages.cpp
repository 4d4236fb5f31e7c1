// Placeholder: filled in with the shared runtime's window_messages.
