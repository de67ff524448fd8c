#pragma once

namespace testplatform {

class TestPlatform;

// The answers the platform gives out of the box, one function per area, so
// that a new area only adds a function here and a call in loadAll().
namespace DemoData {
void loadAll(TestPlatform &platform);

// "node/getPro.do" and "node/getCompany.do".
void loadNodeDirectory(TestPlatform &platform);
// "app/getServiceCodes.do".
void loadServiceCodes(TestPlatform &platform);
// ---- accounts and customer numbers ----
// ---- app catalogue, uploads ----
// ---- packages ----
} // namespace DemoData

} // namespace testplatform
