// The distribution's release text.
#pragma once

// A fresh malloc'd text that the caller releases with free; null only when
// memory for it cannot be had.
// The name, misspelling included, is fixed by the binary interface.
char* GetPlatformDetais();
