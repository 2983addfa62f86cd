// The system's means on Windows.
#ifdef _WIN32
#endif
