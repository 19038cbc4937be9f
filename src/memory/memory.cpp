// Placeholder until the element pools land here.
