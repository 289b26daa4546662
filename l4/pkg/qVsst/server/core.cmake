# Storage server core (none yet).
