// Placeholder until the first pure host part lands.
