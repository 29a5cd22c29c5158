#pragma once
// Makes the compiled-in skin available and maps the interface's font family
// to one that every Linux machine here has, so that text measures the same
// everywhere. Safe to call more than once.
void tarnwickInstallAppearance();
