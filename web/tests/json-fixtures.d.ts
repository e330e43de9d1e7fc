// Fixtures are imported as JSON; esbuild bundles them into the test.
declare module "*.json" {
  const value: unknown;
  export default value;
}
