// Placeholder until the configuration files land here.
