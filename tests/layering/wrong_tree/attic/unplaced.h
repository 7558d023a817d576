// A room of its own the table does not place.
