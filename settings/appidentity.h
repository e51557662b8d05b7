#pragma once
// The application's identity: the organisation and application names (and the domain, set by the
// build from SARVIK_ORGANIZATION_DOMAIN) under which QSettings finds its store. The window and
// sarvik-fw flash use the same, so both read one settings store; the tests use a store of their own.
// The version is the project's, set by the build: sarvik, sarvik-fw, sarvik-trace and zel-sim print
// it for --version and the About box shows it.

namespace AppIdentity
{
constexpr char kOrganizationName[] = "Brannok GmbH";
constexpr char kApplicationName[] = "Sarvik";
constexpr char kOrganizationDomain[] = SARVIK_ORGANIZATION_DOMAIN;
constexpr char kVersion[] = SARVIK_VERSION;
// The application name of the tests that keep their settings apart from the window's.
constexpr char kTestApplicationName[] = "Sarvik-test";
} // namespace AppIdentity
