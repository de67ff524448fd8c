/*
 * Opens libxml2 at run time and fills one function table per process. get returns the same table
 * on every call, or null every time if any symbol could not be resolved, and it initialises the
 * parser before the table is first handed out.
 */
#include "XmlLibrary.h"

#include "SystemLibrary.h"

// In thread-local allocation builds, __xmlFree is a function that returns the free pointer, so it
// is called first. Otherwise the symbol is the pointer variable itself.
void XmlLibrary::freeMemory(void *memory) const
{
#if defined(LIBXML_THREAD_ALLOC_ENABLED) && defined(LIBXML_THREAD_ENABLED)
    (*m_freeFunction())(memory);
#else
    (*m_freeFunction)(memory);
#endif
}

const XmlLibrary *XmlLibrary::get()
{
    // The lambda runs once, even when several threads make the first call at the same time, so a
    // failed load is never retried.
    static const XmlLibrary *table = []() -> const XmlLibrary * {
        static XmlLibrary functions;
        SystemLibrary library(KZ_LIBXML2_SONAME, "XML");
        library.resolve(functions.xmlReadMemory, "xmlReadMemory");
        library.resolve(functions.xmlDocGetRootElement, "xmlDocGetRootElement");
        library.resolve(functions.xmlFreeDoc, "xmlFreeDoc");
        library.resolve(functions.xmlGetProp, "xmlGetProp");
        library.resolve(functions.xmlStrcmp, "xmlStrcmp");
#if defined(LIBXML_THREAD_ALLOC_ENABLED) && defined(LIBXML_THREAD_ENABLED)
        library.resolve(functions.m_freeFunction, "__xmlFree");
#else
        library.resolve(functions.m_freeFunction, "xmlFree");
#endif
        decltype(&::xmlInitParser) initParser = nullptr;
        library.resolve(initParser, "xmlInitParser");
        // One unresolved symbol fails the whole table.
        if (!library.ok())
            return nullptr;
        initParser();
        return &functions;
    }();
    return table;
}
