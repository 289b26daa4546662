# Storage back ends (none yet).
