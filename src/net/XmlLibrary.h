#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

// The few libxml2 calls the description and container parsers make, opened
// on the first document rather than linked: the first window reads no XML.
struct XmlLibrary {
    decltype(&::xmlReadMemory) xmlReadMemory;
    decltype(&::xmlDocGetRootElement) xmlDocGetRootElement;
    decltype(&::xmlFreeDoc) xmlFreeDoc;
    decltype(&::xmlGetProp) xmlGetProp;
    decltype(&::xmlStrcmp) xmlStrcmp;
    // xmlFree: the library's free function, for what xmlGetProp returns.
    void freeMemory(void *memory) const;

    // The table with the parser initialised; null (logged) when the library
    // cannot be opened, which callers treat as a document they cannot read.
    static const XmlLibrary *get();

private:
#if defined(LIBXML_THREAD_ALLOC_ENABLED) && defined(LIBXML_THREAD_ENABLED)
    decltype(&::__xmlFree) m_freeFunction;
#else
    xmlFreeFunc *m_freeFunction;
#endif
};
