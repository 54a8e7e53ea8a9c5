// The test page's script: signs in through the command bridge and shows the
// answers in the document, where the window tests read them.
import { describeFailure } from './lib/describe.js';

const invoke = window.__HALVORN__.invoke;
const show = (id, text) => { document.getElementById(id).textContent = text; };

document.getElementById('handled').addEventListener('click', (event) => event.preventDefault());

document.getElementById('login').addEventListener('submit', (event) => {
  event.preventDefault();
  const input = {
    email: document.getElementById('email').value,
    password: document.getElementById('password').value,
  };
  show('status', 'Signing in');
  invoke('login', { input }).then(
    (user) => show('status', `Signed in as ${user.name} (${user.role})`),
    (failure) => show('status', describeFailure(failure)),
  );
});

invoke('get_session').then(
  (user) => show('session', user ? `Session of ${user.email}` : 'Nobody signed in'),
  (failure) => show('session', describeFailure(failure)),
);

fetch('/data.json')
  .then((response) => response.json())
  .then((data) => show('data', data.greeting));

document.body.dataset.ready = 'yes';
