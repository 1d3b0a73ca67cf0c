#pragma once

// The production set-up of NimService: our IM SDK, the backend's upload endpoints, and the
// service as the sign-in flows' IM session.
void configureNimServiceDefaults();

// Hands the stored token and device id to every backend request.
void configureBackendAccess();
