// Types of the record generator, for the interface's contract test.
export interface TypeDescription {
  type: string;
  record?: string;
  enum?: string;
  item?: TypeDescription;
  value?: TypeDescription;
  nullable?: boolean;
}
export function typeText(description: TypeDescription): string;
export function recordsTypeScript(contract: unknown): string;
