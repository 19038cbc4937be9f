// Placeholder until the start-up stand-ins land here.
