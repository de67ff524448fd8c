#pragma once

// A system library opened on its first use instead of linked into the
// programs, so that a launch that never needs it does not load it. Callers
// keep their typed table of its functions (declared with decltype from the
// library's own header, so that the compiler still checks each call) and fill
// it here once. Never unloaded; thread-safe like dlopen.
class SystemLibrary {
public:
    // Opens the library by its file name (the soname the build linked
    // against before); `purpose` names it in the log.
    SystemLibrary(const char *fileName, const char *purpose);

    // The address of a symbol, null when the library or the symbol is missing.
    template <typename Pointer> void resolve(Pointer &slot, const char *name)
    {
        slot = reinterpret_cast<Pointer>(address(name));
    }

    // Opened and every symbol asked for found; otherwise what was missing is
    // in the log.
    bool ok() const { return m_handle && m_complete; }

private:
    void *address(const char *name);

    const char *m_fileName;
    const char *m_purpose;
    void *m_handle = nullptr;
    bool m_complete = true;
};
