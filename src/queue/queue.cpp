// Placeholder until the queues land here.
