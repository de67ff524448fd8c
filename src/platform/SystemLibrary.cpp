/*
 * Opens the library once, binding every symbol at load and keeping them out of the global
 * namespace; a failed lookup clears m_complete, which nothing sets back.
 */
#include "SystemLibrary.h"

#include "Logging.h"

#include <dlfcn.h>

SystemLibrary::SystemLibrary(const char *fileName, const char *purpose) : m_fileName(fileName), m_purpose(purpose)
{
    m_handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = dlerror();
        KZLOG_ERROR("no {} library ({})", purpose, why ? why : fileName);
    }
}

void *SystemLibrary::address(const char *name)
{
    if (!m_handle) {
        m_complete = false;
        return nullptr;
    }
    // Clears any error left pending by an earlier dl call.
    dlerror();
    void *symbol = dlsym(m_handle, name);
    if (!symbol) {
        m_complete = false;
        KZLOG_ERROR("no {} in the {} library {}", name, m_purpose, m_fileName);
    }
    return symbol;
}
