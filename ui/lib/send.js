// Sending the program one of the user's actions ("command"). The program carries it out or
// refuses it with one sentence for the user, which goes to `show`, the place where the page
// shows errors; "cancelled" means the user cancelled and is not shown. The promise resolves to
// true once the action was carried out and false when it was refused, and never rejects, so a
// caller may follow up on the outcome or leave it.
export function sender(show) {
  return function send(name, arg) {
    return window.vexlo.invoke('command', arg === undefined ? { name } : { name, arg }).then(
      () => true,
      (sentence) => {
        if (sentence !== 'cancelled') show(sentence);
        return false;
      },
    );
  };
}
