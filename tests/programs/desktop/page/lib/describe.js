// How the test page shows a rejected call: a command's refusal is a plain
// string, a failure of the bridge itself an Error object.
export function describeFailure(failure) {
  if (typeof failure === 'string') return `Refused: ${failure}`;
  return `Error: ${failure && failure.message}`;
}
