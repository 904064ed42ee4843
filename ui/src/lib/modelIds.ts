// The catalogue's two model ids, as the core names them.
export const agentModelId = "vorsel-guard-agent-1.7b";
export const guardModelId = "vorsel-guard-4b";

// The SHA-256 of the released agent model file, as the catalogue expects it.
export const agentExpectedSha256 = "9d4af1ab5bc9b9402ff15c3a5d16d8c0a1cbfafa0f6f20ca1e0e90780a147645";
