// Placeholder until the name indexes land here.
