// Placeholder until the first Windows host part lands.
