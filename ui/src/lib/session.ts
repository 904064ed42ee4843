import type { AuthStatusReport } from "../bridge";

// Signed in for the interface: a stored online session. The offline local
// session does not count.
export function hasOnlineSession(status: AuthStatusReport): boolean {
  return status.signed_in === true && status.session != null && status.session.offline_local_only === false;
}
